// Focus handling of the panels laid over the chat: giving the focus back to the element that opened a
// panel, and keeping Tab inside a modal one.
import { useLayoutEffect, type MutableRef } from 'preact/hooks';

// Remembers what had the focus when the panel opened and gives the focus back to it when the panel
// closes, if the focus was still in the panel (or nowhere) by then. Without this, closing a panel
// while an answer runs left the focus on the page body.
export function useReturnFocus(panel: MutableRef<HTMLElement | null>) {
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || (panel.current?.contains(now) ?? false);
      if (!lost || !opener || opener === document.body) return;
      // After the update that closes the panel: until then the opener may still sit in inert content.
      queueMicrotask(() => {
        const at = document.activeElement;
        if (opener.isConnected && (!at || at === document.body || !at.isConnected))
          opener.focus({ preventScroll: true });
      });
    };
  }, []);
}

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

// For a modal panel's keydown: Tab from its last focusable element goes to its first, Shift+Tab from
// the first (or from the panel itself) to the last, so the focus never leaves the open panel.
export function keepTabInside(e: KeyboardEvent, panel: HTMLElement | null) {
  if (e.key !== 'Tab' || !panel) return;
  const items = [...panel.querySelectorAll<HTMLElement>(focusable)].filter((el) => !el.closest('[inert]'));
  if (items.length === 0) {
    e.preventDefault();
    panel.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const at = document.activeElement;
  if (e.shiftKey && (at === first || at === panel || !panel.contains(at))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === last || !panel.contains(at))) {
    e.preventDefault();
    first.focus();
  }
}
