// Theme resolution, media-query watching and the page-hidden flag on the document element.
import { useEffect, useState } from 'preact/hooks';

// The value written to data-theme for a stored theme and the system's dark-mode answer.
export function resolveTheme(stored: string | null | undefined, systemDark: boolean): string {
  const theme = stored || 'night';
  if (theme === 'system') return systemDark ? 'night' : 'dawn';
  return theme;
}

export function applyTheme(
  stored: string | null | undefined,
  systemDark: boolean,
  root: HTMLElement = document.documentElement,
) {
  const value = resolveTheme(stored, systemDark);
  if (root.getAttribute('data-theme') !== value) root.setAttribute('data-theme', value);
}

// Whether a CSS media query matches now; re-renders the caller when the answer changes.
export function watchMedia(query: string): boolean {
  const [matches, setMatches] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const update = () => setMatches(list.matches);
    update();
    list.addEventListener('change', update);
    return () => list.removeEventListener('change', update);
  }, [query]);
  return matches;
}

// Keeps data-page-hidden on the document element exactly while the page is hidden.
export function markPageHidden(): () => void {
  const root = document.documentElement;
  const update = () => {
    if (document.visibilityState === 'hidden') root.setAttribute('data-page-hidden', '');
    else root.removeAttribute('data-page-hidden');
  };
  update();
  document.addEventListener('visibilitychange', update);
  return () => document.removeEventListener('visibilitychange', update);
}
