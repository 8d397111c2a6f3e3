// Collects items as they come and hands them over together once per drawn frame, so a fast stream of
// events costs one state change and one render per frame however many arrive. When frames stop (a
// hidden window draws none) a timer hands them over after at most maxWaitMs.
export interface FrameBatch<T> {
  push(item: T): void;
  cancel(): void;
}

export const frameBatchMaxWaitMs = 250;

export function frameBatch<T>(deliver: (items: T[]) => void, maxWaitMs = frameBatchMaxWaitMs): FrameBatch<T> {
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
      items.push(item);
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
