// Number and text formats of the page: decimal sizes, speeds, error texts, code comparison keys.

// Rounds bytes/unit to `digits` decimals, halves up, on integers: floating-point toFixed would turn
// 8.45 into "8.4". Byte counts stay below 2^53, so the integer arithmetic is exact.
function decimal(bytes: number, unit: number, digits: number): string {
  const scale = 10 ** digits;
  const step = unit / scale;
  const units = Math.floor((bytes + step / 2) / step);
  if (digits === 0) return String(units);
  const whole = Math.floor(units / scale);
  const frac = String(units % scale).padStart(digits, '0');
  return `${whole}.${frac}`;
}

export function formatGB(bytes: number, digits?: number): string {
  const decimals = digits ?? (bytes / 1e9 >= 10 ? 0 : 1);
  return `${decimal(bytes, 1e9, decimals)} GB`;
}

export function formatSize(bytes: number): string {
  if (bytes >= 1e9) return `${decimal(bytes, 1e9, 1)} GB`;
  return `${decimal(Math.max(0, bytes), 1e6, 0)} MB`;
}

export function formatSpeed(v?: number | null): string {
  if (v == null || !(v > 0)) return '';
  if (v >= 1e9) return `${decimal(v, 1e9, 1)} GB/s`;
  return `${decimal(v, 1e6, 0)} MB/s`;
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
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
  if (!(t > 0)) return 0;
  return Math.min(100, Math.floor((received / t) * 100));
}

// Seconds left for models.eta, or undefined while there is no speed.
export function remainingSeconds(received: number, total: number, speed: number): number | undefined {
  return speed > 0 ? (total - received) / speed : undefined;
}
