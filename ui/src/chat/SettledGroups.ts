// Finished groups of an answer's blocks rest as boxes the browser passes over while they are off
// screen: `content-visibility: auto`, with the group's measured height as its stand-in size.
// WebKit otherwise goes through every block of the scrolled answer on each frame, so a streamed token
// cost more the longer the answer was. The measured height keeps the layout exactly as drawn (also
// for groups that were never on screen); a change of the window's width measures them all again.

export const settledClass = 'answer-group-settled';

const waiting = new Set<HTMLElement>();
let frame = 0;
let watchingWidth = false;

// The group can no longer change: it rests once it has been measured, in the next frame.
export function settleGroup(el: HTMLElement): void {
  waiting.add(el);
  frame ||= requestAnimationFrame(settleWaiting);
  if (!watchingWidth) {
    watchingWidth = true;
    addEventListener('resize', resettleAll);
  }
}

// The group is drawn as any other box again (its blocks changed, or it is the open one).
export function unsettleGroup(el: HTMLElement): void {
  waiting.delete(el);
  if (!el.classList.contains(settledClass)) return; // the open group: nothing to touch on each token
  el.classList.remove(settledClass);
  el.style.removeProperty('contain-intrinsic-size');
}

// All heights are read before any is written, so a frame with many groups to settle lays out once.
function settleWaiting(): void {
  frame = 0;
  const groups = [...waiting].filter((el) => el.isConnected);
  waiting.clear();
  const heights = groups.map((el) => el.getBoundingClientRect().height);
  groups.forEach((el, i) => {
    el.style.setProperty('contain-intrinsic-size', `auto ${heights[i]}px`);
    el.classList.add(settledClass);
  });
}

// A resting group off screen keeps the height it had at its old width: draw them all and measure again.
function resettleAll(): void {
  for (const el of document.querySelectorAll<HTMLElement>(`.${settledClass}`)) {
    unsettleGroup(el);
    settleGroup(el);
  }
}
