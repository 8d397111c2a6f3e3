// Collects items as they come and hands them over together once per drawn frame, so a fast stream of
// events costs one state change and one render per frame however many arrive. When frames stop (a
// hidden window draws none) a timer hands them over after at most maxWaitMs. A `merge` joins an item
// into the one before it where it can (a run of one answer's tokens), so what waits for the frame
// stays one item per run however many come.
export interface FrameBatch<T> {
  push(item: T): void;
  cancel(): void;
}

export const frameBatchMaxWaitMs = 250;

export function frameBatch<T>(
  deliver: (items: T[]) => void,
  merge: (last: T, item: T) => T | null = () => null,
  maxWaitMs = frameBatchMaxWaitMs,
): FrameBatch<T> {
  let items: T[] = [];
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = timer = null;
  };
  const flush = () => {
    stop();
    const taken = items;
    items = [];
    if (taken.length) deliver(taken);
  };
  return {
    push(item) {
      const joined = items.length ? merge(items[items.length - 1], item) : null;
      if (joined) items[items.length - 1] = joined;
      else items.push(item);
      if (frame !== null) return;
      frame = requestAnimationFrame(flush);
      timer = setTimeout(flush, maxWaitMs);
    },
    cancel() {
      stop();
      items = [];
    },
  };
}
