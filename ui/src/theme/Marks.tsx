// The drawn marks of the page: OrbMark, StatusGlyph, HeroOrb and the Stars layer.
import { useId } from 'preact/hooks';

// Lines keep their width when a mark is drawn at another size. Preact writes props as given, so the
// attribute needs SVG's own name (a camel-case "vectorEffect" is ignored by the browser).
const line = { 'vector-effect': 'non-scaling-stroke', fill: 'none' } as const;

export function OrbMark(props: { size?: number }) {
  const size = props.size ?? 20;
  return (
    <svg class="orb-mark" width={size} height={size} viewBox="-12 -12 24 24" aria-hidden="true" focusable="false">
      <circle r="8.5" stroke="var(--o-mark-line)" stroke-width="1.6" {...line} />
      <path d="M0 -3V-6H3M0 3V6H-3" stroke="var(--o-mark-circuit)" stroke-width="1.6" {...line} />
      <circle r="2.6" stroke="var(--o-mark-line)" stroke-width="1.4" {...line} />
      <ellipse rx="11.5" ry="3.4" transform="rotate(-18)" stroke="var(--o-mark-line)" stroke-width="1.4" {...line} />
    </svg>
  );
}

export type GlyphState = 'idle' | 'wait' | 'search' | 'answer' | 'verify';

const traces = [
  { d: 'M0 -7V-11H5V-15', end: [5, -15] },
  { d: 'M7 0H11V4H15', end: [15, 4] },
  { d: 'M0 7V11H-5V15', end: [-5, 15] },
  { d: 'M-7 0H-11V-4H-15', end: [-15, -4] },
];

export function StatusGlyph(props: { state?: GlyphState; size?: number; animated?: boolean; label?: string }) {
  const state = props.state ?? 'idle';
  const size = props.size ?? 24;
  const circuitOpacity = state === 'answer' ? 0.7 : state === 'verify' ? 1 : 0.4;
  const a11y = props.label ? { role: 'img' as const, 'aria-label': props.label } : { 'aria-hidden': true };
  return (
    <svg
      class={`status-glyph glyph-${state}${props.animated ? ' is-animated' : ''}`}
      width={size}
      height={size}
      viewBox="-26 -26 52 52"
      overflow="visible"
      focusable="false"
      {...a11y}
    >
      <circle r="23" stroke="var(--o-orb-ring)" stroke-width="2" {...line} />
      <circle r="19" fill="var(--o-orb-core)" />
      <circle
        r="19"
        stroke="var(--o-orb-line)"
        stroke-width="1.5"
        stroke-dasharray={state === 'wait' ? '4 3' : undefined}
        {...line}
      />
      <circle r="7" stroke="var(--o-orb-line)" stroke-width="1.25" stroke-dasharray="3 2" {...line} />
      <g class="glyph-circuits" opacity={circuitOpacity}>
        {traces.map((t) => (
          <g key={t.d}>
            <path d={t.d} stroke="var(--o-orb-circuit)" stroke-width="1.5" {...line} />
            <circle cx={t.end[0]} cy={t.end[1]} r="1.6" fill="var(--o-orb-circuit)" />
          </g>
        ))}
      </g>
      <g class="glyph-orbit">
        <ellipse rx="25" ry="7.5" transform="rotate(-18)" stroke="var(--o-orb-line-2)" stroke-width="1.25" {...line} />
        {state === 'search' && (
          <>
            <circle cx="23.4" cy="-5.2" r="1.8" fill="var(--o-orb-line-2)" />
            <circle cx="-23.4" cy="5.2" r="1.8" fill="var(--o-orb-line-2)" />
          </>
        )}
      </g>
      <ellipse rx="24" ry="6.5" transform="rotate(30)" stroke="var(--o-orb-circuit)" stroke-width="1.25" {...line} />
      {state === 'answer' && (
        <g class="glyph-answer-dot">
          <circle cx="18.2" cy="-10.5" r="2" fill="var(--o-orb-line-2)" />
        </g>
      )}
    </svg>
  );
}

// Stepped traces from radius 30 in the eight compass directions to their end dots.
const heroTraces: { d: string; end: [number, number] }[] = [
  { d: 'M0 -30V-48L12 -56V-62', end: [12, -62] },
  { d: 'M21 -21L34 -34H44L50 -33', end: [50, -33] },
  { d: 'M30 0H48L56 8L63 14', end: [63, 14] },
  { d: 'M21 21L30 30V46L35 52', end: [35, 52] },
  { d: 'M0 30V48L-8 54L-14 61', end: [-14, 61] },
  { d: 'M-21 21L-34 34H-46L-52 35', end: [-52, 35] },
  { d: 'M-30 0H-48L-56 -8L-63 -16', end: [-63, -16] },
  { d: 'M-21 -21L-30 -30V-46L-33 -52', end: [-33, -52] },
];

export function HeroOrb(props: { size?: number; state?: GlyphState; fadeIn?: boolean }) {
  const size = props.size ?? 88;
  const uid = useId().replace(/[^a-zA-Z0-9_-]/g, '');
  const halo = `hero-halo-${uid}`;
  const core = `hero-core-${uid}`;
  const state = props.state ?? 'idle';
  return (
    <svg
      class={`hero-orb hero-${state}${props.fadeIn ? ' is-fading-in' : ''}`}
      width={size}
      height={size}
      viewBox="-110 -110 220 220"
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        <radialGradient id={halo} cx="0" cy="0" r="106" gradientUnits="userSpaceOnUse">
          <stop
            offset="0"
            stop-color="var(--o-orb-line)"
            stop-opacity="var(--o-orb-halo-opacity)"
            style={{ stopOpacity: 'var(--o-orb-halo-opacity)' }}
          />
          <stop offset="0.6" stop-color="var(--o-orb-line)" style={{ stopOpacity: 'var(--o-orb-halo-opacity)' }} />
          <stop offset="1" stop-color="var(--o-orb-line)" stop-opacity="0" />
        </radialGradient>
        <radialGradient id={core} cx="0" cy="0" r="72" gradientUnits="userSpaceOnUse">
          <stop offset="0" style={{ stopColor: 'var(--o-orb-core-from)' }} />
          <stop offset="1" style={{ stopColor: 'var(--o-orb-core-to)' }} />
        </radialGradient>
      </defs>
      <circle r="106" fill={`url(#${halo})`} />
      <circle
        r="72"
        fill={`url(#${core})`}
        stroke="var(--o-orb-line-2)"
        stroke-width="1.8"
        vector-effect="non-scaling-stroke"
      />
      <circle r="66" stroke="var(--o-orb-line)" stroke-width=".8" opacity=".3" {...line} />
      <g class="hero-circuits" opacity={state === 'verify' ? 1 : 0.55}>
        {heroTraces.map((t) => (
          <g key={t.d}>
            <path d={t.d} stroke="var(--o-orb-circuit)" stroke-width="1.6" {...line} />
            <circle cx={t.end[0]} cy={t.end[1]} r="2.2" fill="var(--o-orb-circuit)" />
          </g>
        ))}
        <rect x="28" y="-58" width="12" height="7" rx="1" stroke="var(--o-orb-circuit)" stroke-width="1.6" {...line} />
        <rect x="-46" y="38" width="9" height="12" rx="1" stroke="var(--o-orb-circuit)" stroke-width="1.6" {...line} />
      </g>
      <circle
        r="27"
        fill={`url(#${core})`}
        stroke="var(--o-orb-line)"
        stroke-width="2.2"
        stroke-dasharray="60 12 30 18"
        vector-effect="non-scaling-stroke"
      />
      <circle r="19" stroke="var(--o-orb-line)" stroke-width="1" opacity=".45" {...line} />
      <ellipse rx="100" ry="24" transform="rotate(18)" stroke="var(--o-orb-line)" stroke-width="1.5" {...line} />
      <circle cx="96" cy="31" r="3" fill="var(--o-orb-line-2)" />
      <ellipse rx="96" ry="20" transform="rotate(-34)" stroke="var(--o-orb-circuit)" stroke-width="1.3" {...line} />
      <ellipse
        rx="88"
        ry="30"
        transform="rotate(72)"
        stroke="var(--o-orb-line)"
        stroke-width="1"
        opacity=".5"
        {...line}
      />
    </svg>
  );
}

export function Stars(props: { dim?: boolean }) {
  return <div class={`stars${props.dim ? ' stars-dim' : ''}`} aria-hidden="true" />;
}
