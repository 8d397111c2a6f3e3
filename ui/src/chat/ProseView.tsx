// Renders answer prose: blocks from parseProse, inline forms from tokenizeInline, links via the shell.
// Prose is drawn chunk by chunk (proseChunks); a chunk whose text did not change is not drawn again.
import { Fragment, type ComponentChildren } from 'preact';
import { memo } from '../frame/Memo';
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
  const first = props.items[0];
  const body = props.items.map((item, i) => <ListItemView key={i} item={item} />);
  // The widest number sets the indent, so a three-digit number stays inside the answer.
  const lastNumber = (first?.start ?? 1) + props.items.length - 1;
  const digits = Math.min(String(Math.max(1, lastNumber)).length, 12);
  return first?.ordered ? (
    <ol class="md-list" start={first.start} style={{ '--digits': digits }}>
      {body}
    </ol>
  ) : (
    <ul class="md-list">{body}</ul>
  );
}

// Two items with the same text and the same nested items; an item is compared at most maxListDepth deep.
export function sameListItem(a: ListItem, b: ListItem): boolean {
  return (
    a === b ||
    (a.ordered === b.ordered &&
      a.start === b.start &&
      a.text.length === b.text.length &&
      a.text.every((line, i) => line === b.text[i]) &&
      a.children.length === b.children.length &&
      a.children.every((child, i) => sameListItem(child, b.children[i])))
  );
}

// A list item is drawn again only when its text or its nested items changed: while a token lands in
// an open list, only its last item is.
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

// The open chunk of a streaming answer grows token by token: its parse goes on from the last one.
const ProseChunk = memo(function ProseChunk(props: { text: string }) {
  const cache = useRef<ProseCache | null>(null);
  cache.current ??= newProseCache();
  return <>{parseProse(props.text, cache.current).map(renderBlock)}</>;
});

function renderBlock(b: ProseBlock, i: number) {
  switch (b.kind) {
    case 'p':
      return (
        <p key={i}>
          <Lines lines={b.lines} />
        </p>
      );
    case 'heading':
      return (
        <p key={i} class="md-heading">
          <InlineText text={b.text} />
        </p>
      );
    case 'quote':
      return (
        <blockquote key={i}>
          <Lines lines={b.lines} />
        </blockquote>
      );
    case 'hr':
      return <hr key={i} />;
    case 'list':
      return <List key={i} items={b.items} />;
    case 'table':
      return (
        <div key={i} class="md-table-wrap" tabIndex={0}>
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
