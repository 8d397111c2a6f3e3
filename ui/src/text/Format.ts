// Number and text formats of the page: decimal sizes, speeds, error texts, code comparison keys.

// What a formatter shows for an amount that cannot be one (not a number, infinite, negative, or past
// the range where whole numbers are exact): formatters never throw and never print "NaN" or "-1.-5".
export const noFigure = '—';

const isAmount = (v: number) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= Number.MAX_SAFE_INTEGER;

export type Rounding = 'nearest' | 'down' | 'up';

// Whole steps in an amount, rounded down or up, checked on integers so that a floating-point quotient
// such as 12.000000000000002 cannot add a step.
function wholeSteps(amount: number, step: number, up: boolean): number {
  let q = Math.floor(amount / step);
  if (q * step > amount) q -= 1;
  else if ((q + 1) * step <= amount) q += 1;
  return up && q * step < amount ? q + 1 : q;
}

// Rounds bytes/unit to `digits` decimals on integers (halves up by default): floating-point toFixed
// would turn 8.45 into "8.4". Byte counts stay below 2^53, so the integer arithmetic is exact.
function decimal(bytes: number, unit: number, digits: number, rounding: Rounding = 'nearest'): string {
  const scale = 10 ** digits;
  const step = unit / scale;
  const units =
    rounding === 'nearest' ? Math.floor((bytes + step / 2) / step) : wholeSteps(bytes, step, rounding === 'up');
  if (digits === 0) return String(units);
  const whole = Math.floor(units / scale);
  const frac = String(units % scale).padStart(digits, '0');
  return `${whole}.${frac}`;
}

// `rounding` lets a comparison of two amounts round each in its own direction (see diskShort).
export function formatGB(bytes: number, digits?: number, rounding?: Rounding): string {
  if (!isAmount(bytes)) return noFigure;
  const decimals =
    digits !== undefined && Number.isInteger(digits) && digits >= 0 && digits <= 3 ? digits : bytes / 1e9 >= 10 ? 0 : 1;
  return `${decimal(bytes, 1e9, decimals, rounding)} GB`;
}

export function formatSize(bytes: number): string {
  if (!isAmount(bytes)) return noFigure;
  if (bytes >= 1e9) return `${decimal(bytes, 1e9, 1)} GB`;
  return `${decimal(bytes, 1e6, 0)} MB`;
}

export function formatSpeed(v?: number | null): string {
  if (v == null || !(v > 0) || !isAmount(v)) return '';
  if (v >= 1e9) return `${decimal(v, 1e9, 1)} GB/s`;
  return `${decimal(v, 1e6, 0)} MB/s`;
}

// Never throws: a value without a usable string form (an object without a prototype, a throwing
// toString) still gives a text.
export function errorText(e: unknown): string {
  try {
    if (typeof e === 'string') return e;
    if (e instanceof Error) return typeof e.message === 'string' ? e.message : String(e.message);
    return String(e);
  } catch {
    try {
      return Object.prototype.toString.call(e);
    } catch {
      return noFigure;
    }
  }
}

export function normalizeCode(text: string): string {
  return text
    .split('\n')
    .map((line) => line.replace(/[ \t\r]+$/, ''))
    .join('\n')
    .replace(/^\n+/, '')
    .replace(/\n+$/, '');
}

// Whole percent of a download: total falls back to the item's size when the event has none.
export function downloadPercent(received: number, total: number, itemBytes: number): number {
  const t = total > 0 ? total : itemBytes;
  if (!(t > 0) || !(received > 0) || !Number.isFinite(t)) return 0;
  return Math.min(100, Math.floor((received / t) * 100));
}

// Seconds left for models.eta, or undefined while there is no speed.
export function remainingSeconds(received: number, total: number, speed: number): number | undefined {
  const left = (total - received) / speed;
  return speed > 0 && Number.isFinite(left) ? left : undefined;
}
