// `memo`: a view that is drawn again only when its props change (shallowly, or by `same`). Written
// here rather than taken from preact/compat, whose import would change how every other view is
// handled.
import { createElement, type Component, type FunctionComponent } from 'preact';

export function shallowSame<P extends object>(a: P, b: P): boolean {
  const keys = Object.keys(a) as (keyof P)[];
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

export function memo<P extends object>(
  view: FunctionComponent<P>,
  same: (a: P, b: P) => boolean = shallowSame,
): FunctionComponent<P> {
  function Memo(this: Component<P>, props: P) {
    this.shouldComponentUpdate = (next: P) => !same(this.props, next);
    return createElement(view as FunctionComponent<object>, props);
  }
  Memo.displayName = `Memo(${view.displayName ?? view.name})`;
  return Memo;
}
