// The page's 22 line icons: 16-unit drawings in the current text colour, hidden from screen readers.
import type { JSX } from 'preact';

const paths: Record<string, JSX.Element> = {
  send: <path d="M8 13V3M3.5 7.5L8 3l4.5 4.5" />,
  stop: <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" />,
  copy: (
    <>
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5V3a.5.5 0 0 0-.5-.5H3A.5.5 0 0 0 2.5 3v7a.5.5 0 0 0 .5.5h.5" />
    </>
  ),
  check: <path d="M3 8.5l3.2 3L13 4.5" />,
  chevronRight: <path d="M6 3.5L10.5 8 6 12.5" />,
  chevronLeft: <path d="M10 3.5L5.5 8l4.5 4.5" />,
  close: <path d="M4 4l8 8M12 4l-8 8" />,
  info: (
    <>
      <circle cx="8" cy="8" r="6.25" />
      <path d="M8 7.5v3.5" />
      <circle cx="8" cy="5" r=".6" fill="currentColor" />
    </>
  ),
  warning: (
    <>
      <path d="M8 2.5l6 10.5H2z" />
      <path d="M8 6.5v3" />
      <circle cx="8" cy="11.4" r=".6" fill="currentColor" />
    </>
  ),
  dot: <circle cx="8" cy="8" r="3.5" fill="currentColor" stroke="none" />,
  circle: <circle cx="8" cy="8" r="3.25" stroke-width="1.25" />,
  record: (
    <>
      <circle cx="3" cy="4" r=".6" fill="currentColor" />
      <circle cx="3" cy="8" r=".6" fill="currentColor" />
      <circle cx="3" cy="12" r=".6" fill="currentColor" />
      <path d="M6 4h7.5M6 8h7.5M6 12h7.5" />
    </>
  ),
  newChat: (
    <>
      <path d="M8.5 2.5H3.5a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1V7.5" />
      <path d="M12 2l2 2-5.5 5.5-2.5.5.5-2.5z" />
    </>
  ),
  settings: (
    <>
      <circle cx="8" cy="8" r="2.5" />
      <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
    </>
  ),
  download: <path d="M8 2.5v8M4.5 7L8 10.5 11.5 7M3 13.5h10" />,
  file: (
    <>
      <path d="M9.5 2H4a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1V5.5z" />
      <path d="M9.5 2v3.5H13" />
    </>
  ),
  folder: <path d="M2 4.5a1 1 0 0 1 1-1h3.2l1.5 1.5H13a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z" />,
  restart: (
    <>
      <path d="M13 8a5 5 0 1 1-1.6-3.7" />
      <path d="M12 1.8v3h-3" />
    </>
  ),
  paused: <path d="M6 4v8M10 4v8" />,
  passed: (
    <>
      <circle cx="8" cy="8" r="5.75" />
      <path d="M5.5 8.2l1.8 1.7 3.3-3.6" />
      <circle cx="12.1" cy="3.9" r="1" fill="currentColor" />
    </>
  ),
  fork: <path d="M8 14V8.5M8 8.5L4 4M8 8.5L12 4M4 4V2.5M12 4V2.5" />,
};

export type IconName = keyof typeof paths;
export const iconNames = Object.keys(paths) as IconName[];

export function Icon(props: { name: IconName; size?: number; class?: string }) {
  const size = props.size ?? 16;
  return (
    <svg
      class={`icon${props.class ? ` ${props.class}` : ''}`}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths[props.name]}
    </svg>
  );
}
