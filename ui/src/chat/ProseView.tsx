// Renders answer prose: blocks from parseProse, inline forms from tokenizeInline, links via the shell.
// Prose is drawn chunk by chunk (proseChunks); a chunk whose text did not change is not drawn again.
import { Fragment, type ComponentChildren } from 'preact';
import { memo } from '../theme/Memo';
import { useActions } from '../store/Store';
import { useRef } from 'preact/hooks';
import {
  newProseCache,
  parseProse,
  proseChunks,
  tokenizeInline,
  type Inline,
  type ListItem,
  type ProseBlock,
  type ProseCache,
} from './Markdown';

export function ExternalLink(props: { href: string; children: ComponentChildren }) {
  const { backend } = useActions();
  return (
    <a
      class="md-link"
      href={props.href}
      onClick={(e) => {
        e.preventDefault();
        backend.openUrl(props.href).catch(() => undefined);
      }}
    >
      {props.children}
    </a>
  );
}

function renderInline(nodes: Inline[]): ComponentChildren {
  return nodes.map((n, i) => {
    switch (n.kind) {
      case 'text':
        return n.text;
      case 'code':
        return (
          <code key={i} class="fact">
            {n.text}
          </code>
        );
      case 'strong':
        return <strong key={i}>{renderInline(n.children)}</strong>;
      case 'em':
        return <em key={i}>{renderInline(n.children)}</em>;
      case 'link':
        return (
          <ExternalLink key={i} href={n.href}>
            {renderInline(n.children)}
          </ExternalLink>
        );
    }
  });
}

export function InlineText(props: { text: string }) {
  return <>{renderInline(tokenizeInline(props.text))}</>;
}

function Lines(props: { lines: string[] }) {
  return (
    <>
      {props.lines.map((line, i) => (
        <Fragment key={i}>
          {i > 0 && <br />}
          <InlineText text={line} />
        </Fragment>
      ))}
    </>
  );
}

function List(props: { items: ListItem[] }) {
  const items = props.items;
  const first = items[0];
  const groups = [];
  for (let from = 0; from < items.length; from += itemGroup)
    groups.push(<ItemGroup key={from} items={items} from={from} />);
  // The widest number sets the indent, so a three-digit number stays inside the answer.
  const lastNumber = (first?.start ?? 1) + items.length - 1;
  const digits = Math.min(String(Math.max(1, lastNumber)).length, 12);
  return first?.ordered ? (
    <ol class="md-list" start={first.start} style={{ '--digits': digits }}>
      {groups}
    </ol>
  ) : (
    <ul class="md-list">{groups}</ul>
  );
}

// A list's items are drawn in groups of this many (the <li>s stay children of the list): while a
// token lands in an open list, the groups of finished items are passed over whole.
const itemGroup = 32;

const groupEnd = (p: { items: ListItem[]; from: number }) => Math.min(p.from + itemGroup, p.items.length);

// A group is drawn again only when its first or last item is another object. The parse of a growing
// list (ListNester) gives each finished item as the same object every time and each open item as a
// new one, and only the last item of a list can be open, so a group whose ends stayed is unchanged.
const ItemGroup = memo(
  function ItemGroup(props: { items: ListItem[]; from: number }) {
    const body = [];
    for (let i = props.from; i < groupEnd(props); i++) body.push(<ListItemView key={i} item={props.items[i]} />);
    return <>{body}</>;
  },
  (a, b) =>
    a.from === b.from &&
    groupEnd(a) === groupEnd(b) &&
    a.items[a.from] === b.items[b.from] &&
    a.items[groupEnd(a) - 1] === b.items[groupEnd(b) - 1],
);

// Two items with the same text and the same nested items. An item that was open and is now
// finished is another object with the same content. Children are compared from the last: only the
// last one can have been open, and the others are then the same objects.
export function sameListItem(a: ListItem, b: ListItem): boolean {
  if (a === b) return true;
  if (
    a.ordered !== b.ordered ||
    a.start !== b.start ||
    a.text.length !== b.text.length ||
    a.children.length !== b.children.length
  )
    return false;
  for (let i = a.children.length - 1; i >= 0; i--) if (!sameListItem(a.children[i], b.children[i])) return false;
  return a.text.every((line, i) => line === b.text[i]);
}

// A list item is drawn again only when its text or its nested items changed: while a token lands in
// an open list, only the last item and the items above it are.
const ListItemView = memo(
  function ListItemView(props: { item: ListItem }) {
    const item = props.item;
    return (
      <li>
        <Lines lines={item.text} />
        {item.children.length > 0 && <List items={item.children} />}
      </li>
    );
  },
  (a, b) => sameListItem(a.item, b.item),
);

export function ProseView(props: { text: string }) {
  return <AnswerProse chunks={proseChunks(props.text)} />;
}

// One prose block of an answer, given as its chunks.
export const AnswerProse = memo(function AnswerProse(props: { chunks: string[] }) {
  return (
    <div class="md">
      {props.chunks.map((text, i) => (
        <ProseChunk key={i} text={text} />
      ))}
    </div>
  );
});

// The open chunk of a streaming answer grows token by token: its parse goes on from the last one,
// which keeps the blocks before the last as they were.
const ProseChunk = memo(function ProseChunk(props: { text: string }) {
  const cache = useRef<ProseCache | null>(null);
  cache.current ??= newProseCache();
  return (
    <>
      {parseProse(props.text, cache.current).map((block, i) => (
        <Block key={i} block={block} />
      ))}
    </>
  );
});

const Block = memo(function Block(props: { block: ProseBlock }) {
  return renderBlock(props.block);
});

function renderBlock(b: ProseBlock) {
  switch (b.kind) {
    case 'p':
      return (
        <p>
          <Lines lines={b.lines} />
        </p>
      );
    case 'heading':
      return (
        <p class="md-heading">
          <InlineText text={b.text} />
        </p>
      );
    case 'quote':
      return (
        <blockquote>
          <Lines lines={b.lines} />
        </blockquote>
      );
    case 'hr':
      return <hr />;
    case 'list':
      return <List items={b.items} />;
    case 'table':
      return (
        <div class="md-table-wrap" tabIndex={0}>
          <table class="md-table">
            <thead>
              <tr>
                {b.head.map((c, j) => (
                  <th key={j}>
                    <InlineText text={c} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((c, j) => (
                    <td key={j}>
                      <InlineText text={c} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
  }
}
