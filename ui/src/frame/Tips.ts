// The page's own tooltips. An element with `data-tip` gets one small tooltip drawn by the page: after the pointer
// rests on it a moment (stays still over it), or at once when it takes the keyboard focus; gone when the pointer leaves, the focus goes,
// Escape is pressed, the element is pressed (until the pointer leaves it or the focus comes back), or the page
// scrolls. A `title` attribute would do the same through the window's own tooltip machinery instead, which shows
// and hides a window of its own at the display server and asks the page what is under the pointer at every motion.
// The tip's text is not for assistive technology (the tooltip is `aria-hidden`): each element carries its name in
// its label and, where the tip says more, a description (`tipDescription`).

// How long the pointer rests on an element before its tip shows.
export const tipDelayMs = 600;
// How far the tip keeps from the element and from the window's edges, px.
const tipGap = 4;

export const tipAttribute = 'data-tip';

// The element whose tip an event's target shows, if any.
function tipOwner(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>(`[${tipAttribute}]`) : null;
}

function keyboardFocused(el: Element): boolean {
  try {
    return el.matches(':focus-visible');
  } catch {
    return true;
  }
}

// Installs the tooltip into a document; returns what removes it again.
export function installTips(doc: Document = document): () => void {
  const view = doc.defaultView!;
  const tip = doc.createElement('div');
  tip.className = 'page-tip';
  tip.setAttribute('aria-hidden', 'true');
  tip.hidden = true;
  doc.body.appendChild(tip);

  let shown: HTMLElement | null = null; // the element whose tip shows
  let waiting: HTMLElement | null = null; // the element the pointer rests on, its tip due
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pressed: HTMLElement | null = null; // pressed: no tip until the pointer leaves it or it is focused again
  // While a tip shows: its element may change its tip or leave the page (a button swapped under a resting pointer).
  const watch = new MutationObserver(() => {
    if (!shown) return;
    const text = shown.isConnected ? shown.getAttribute(tipAttribute) : null;
    if (!text) hide();
    else if (text !== tip.textContent) tip.textContent = text; // (the tip's own change comes back here once)
  });

  function cancel() {
    clearTimeout(timer);
    timer = undefined;
    waiting = null;
  }

  function hide() {
    cancel();
    if (!shown) return;
    shown = null;
    tip.hidden = true;
    watch.disconnect();
  }

  function show(el: HTMLElement) {
    cancel();
    const text = el.getAttribute(tipAttribute);
    if (!text || !el.isConnected) return hide();
    shown = el;
    tip.textContent = text;
    tip.style.left = '0px';
    tip.style.top = '0px';
    tip.hidden = false;
    // Below the element, centred on it, inside the window; above it where there is no room below.
    const at = el.getBoundingClientRect();
    const size = tip.getBoundingClientRect();
    const width = view.innerWidth;
    const left = Math.max(tipGap, Math.min(at.left + at.width / 2 - size.width / 2, width - size.width - tipGap));
    const below = at.bottom + tipGap;
    const top =
      below + size.height + tipGap <= view.innerHeight ? below : Math.max(tipGap, at.top - tipGap - size.height);
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
    watch.disconnect();
    watch.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: [tipAttribute] });
  }

  const onOver = (e: PointerEvent) => {
    const el = tipOwner(e.target);
    if (el === shown || el === waiting) return;
    hide();
    if (!el || el === pressed) return;
    waiting = el;
    timer = setTimeout(() => show(el), tipDelayMs);
  };
  // The pointer rests when it stops: a motion over the element starts the wait again, so a hand passing over a wide
  // button shows no tip (and the page draws nothing for one).
  const onMove = (e: PointerEvent) => {
    if (!waiting || tipOwner(e.target) !== waiting) return;
    const el = waiting;
    clearTimeout(timer);
    timer = setTimeout(() => show(el), tipDelayMs);
  };
  const onOut = (e: PointerEvent) => {
    const from = tipOwner(e.target);
    if (!from || tipOwner(e.relatedTarget) === from) return;
    if (from === pressed) pressed = null;
    if (from === shown || from === waiting) hide();
  };
  const onFocusIn = (e: FocusEvent) => {
    const el = tipOwner(e.target);
    if (el !== shown) hide();
    if (!el || e.target !== el || !keyboardFocused(el)) return;
    if (el === pressed) pressed = null;
    show(el);
  };
  const onFocusOut = (e: FocusEvent) => {
    const el = tipOwner(e.target);
    if (el && el === shown && e.target === el) hide();
  };
  const onDown = (e: PointerEvent) => {
    pressed = tipOwner(e.target);
    hide();
  };
  // Escape hides the tip and goes on to do whatever else it does on the page.
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && (shown || waiting)) {
      pressed = shown ?? waiting;
      hide();
    }
  };
  const onScroll = () => hide();

  const listeners: [EventTarget, string, EventListener][] = [
    [doc, 'pointerover', onOver as EventListener],
    [doc, 'pointermove', onMove as EventListener],
    [doc, 'pointerout', onOut as EventListener],
    [doc, 'pointerdown', onDown as EventListener],
    [doc, 'focusin', onFocusIn as EventListener],
    [doc, 'focusout', onFocusOut as EventListener],
    [doc, 'keydown', onKey as EventListener],
    [doc, 'scroll', onScroll],
    [view, 'blur', onScroll],
  ];
  for (const [target, name, listener] of listeners) target.addEventListener(name, listener, true);
  return () => {
    hide();
    for (const [target, name, listener] of listeners) target.removeEventListener(name, listener, true);
    tip.remove();
  };
}
