// Text drawn with every figure kept on one line with its unit ("16 GB", "1.2 GB/s"): Korean text
// breaks at spaces, and "16" at a line's end with "GB" below it reads wrong. The text itself (and so
// what a screen reader or a copy gets) is unchanged.
import type { ComponentChildren } from 'preact';

const figureWithUnit = /\d+(?:[.,]\d+)* (?:[KMGT]i?B(?:\/s)?|B)(?![A-Za-z])/g;

export function KeepUnits(props: { text: string }) {
  const parts: ComponentChildren[] = [];
  let last = 0;
  for (const m of props.text.matchAll(figureWithUnit)) {
    if (m.index > last) parts.push(props.text.slice(last, m.index));
    parts.push(
      <span key={m.index} class="keep-together">
        {m[0]}
      </span>,
    );
    last = m.index + m[0].length;
  }
  if (last < props.text.length) parts.push(props.text.slice(last));
  return <>{parts}</>;
}
