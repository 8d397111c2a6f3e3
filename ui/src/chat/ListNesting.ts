// Nests list items by indentation, one item at a time, and can go on from before the last item.

export interface ListItem {
  indent: number;
  ordered: boolean;
  start: number;
  text: string[];
  children: ListItem[];
}

// Items nested deeper than this stay at the deepest level, beside the item above them: every level is
// a list inside a list item on the page, and a few hundred levels would exhaust the renderer's stack.
export const maxListDepth = 12;

// Where a list stood just before its last item was added: its finished top-level items and the open
// items above the last one, outermost first.
export interface ListMark {
  top: ListItem[];
  path: ListItem[];
}

// A list's nesting, built item by item. Only the items on the path from the top level to the last
// item are open (continuation lines and new items can only change those); every other item is
// finished, an object that is never changed again. `items()` gives the finished items themselves and
// the open ones as new copies, so a view can skip finished items by identity, and the parse of a
// growing list can go on from `mark` with the last item and what follows it.
// A nester's arrays are its own: start one from a mark only when the nester that made it is done.
export class ListNester {
  private readonly top: ListItem[];
  // The open items, outermost first; each one's `children` holds its finished children only.
  private readonly path: ListItem[];
  mark: ListMark;

  constructor(from: ListMark = { top: [], path: [] }) {
    this.top = from.top;
    this.path = from.path.slice();
    this.mark = from;
  }

  add(item: ListItem) {
    const path = this.path;
    while (path.length > 0 && path[path.length - 1].indent >= item.indent) this.close();
    if (path.length >= maxListDepth) this.close();
    // Taken after the closes, so that adding the same item again from here closes nothing.
    this.mark = { top: this.top, path: path.slice() };
    path.push(item);
  }

  // A line that goes on the last item's text.
  continueLast(line: string) {
    this.path[this.path.length - 1]?.text.push(line);
  }

  // The top-level items as they stand.
  items(): ListItem[] {
    let open: ListItem | null = null;
    for (let i = this.path.length - 1; i >= 0; i--) {
      const item = this.path[i];
      open = { ...item, children: open ? item.children.concat(open) : item.children.slice() };
    }
    return open ? this.top.concat(open) : this.top.slice();
  }

  private close() {
    const done = this.path.pop()!;
    (this.path.length > 0 ? this.path[this.path.length - 1].children : this.top).push(done);
  }
}

export function nestListItems(items: ListItem[]): ListItem[] {
  const nester = new ListNester();
  for (const item of items) nester.add(item);
  return nester.items();
}
