// Licence notices: a collapsible block over the generated notices module, loaded on first opening.
import { useState } from 'preact/hooks';
import { uiText } from '../text/UiText';

export interface NoticeEntry {
  id: string;
  name: string;
  version: string;
  license: string;
  source: string;
  usage?: string | null;
  platforms?: string[] | null;
  texts: string[];
  textFrom?: string | null;
  attribution?: string | null;
  note?: string | null;
}

export interface NoticeGroup {
  id: string;
  title: string;
  note?: string | null;
  items: NoticeEntry[];
}

export interface Notices {
  about: string;
  groups: NoticeGroup[];
  texts: Record<string, string>;
}

let loading: Promise<Notices> | null = null;
let loaded: Notices | null = null; // kept so a block opened later shows at once

// One load for the page's life; a failure stays a failure.
export function loadNotices(load: () => Promise<Notices> = defaultLoad): Promise<Notices> {
  loading ??= load().then((n) => (loaded = n));
  return loading;
}

export function resetNoticesForTests() {
  loading = null;
  loaded = null;
}

async function defaultLoad(): Promise<Notices> {
  return (await import('./notices.generated.json')).default as Notices;
}

export function LicenseList(props: { summary: string; only?: string }) {
  const [open, setOpen] = useState(false);
  const [notices, setNotices] = useState<Notices | null>(null);
  const [failed, setFailed] = useState(false);
  const onToggle = (e: Event) => {
    const isOpen = (e.currentTarget as HTMLDetailsElement).open;
    setOpen(isOpen);
    if (isOpen && !notices && !loaded) loadNotices().then(setNotices, () => setFailed(true));
  };
  const shown = notices ?? loaded;
  const groups = shown?.groups.filter((g) => !props.only || g.id === props.only) ?? [];
  return (
    <details class="licenses" onToggle={onToggle}>
      <summary>{props.summary}</summary>
      {open && !shown && (
        <p class="help" role="status">
          {failed ? uiText.licenses.failed : uiText.licenses.loading}
        </p>
      )}
      {open &&
        groups.map((g) => (
          <section
            key={g.id}
            class="license-group"
            id={`license-${g.id}`}
            aria-labelledby={props.only ? undefined : `license-${g.id}-title`}
          >
            {!props.only && (
              <h3 class="license-group-title" id={`license-${g.id}-title`}>
                {`${g.title} `}
                <span class="tabular">{uiText.licenses.count(g.items.length)}</span>
              </h3>
            )}
            {g.note && <p class="help">{g.note}</p>}
            <ul class="license-items">
              {g.items.map((item) => (
                <LicenseItem key={item.id} item={item} texts={shown!.texts} />
              ))}
            </ul>
          </section>
        ))}
    </details>
  );
}

export function LicenseItem(props: { item: NoticeEntry; texts: Record<string, string> }) {
  const [open, setOpen] = useState(false);
  const it = props.item;
  const only = it.platforms?.length === 1 ? uiText.licenses.only(it.platforms[0]) : null;
  return (
    <li class="license-item">
      <details onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
        <summary>
          <span class="license-name">{it.name}</span> <span class="muted tabular">{it.version}</span>{' '}
          <span class="muted">{it.license}</span>
          {only && <span class="tag">{only}</span>}
        </summary>
        {open && (
          <div class="license-body">
            {it.usage && <p class="help">{it.usage}</p>}
            {it.attribution && <p class="help">{it.attribution}</p>}
            {it.note && <p class="help">{it.note}</p>}
            <p class="help">
              {`${uiText.licenses.source}: `}
              <span class="path">{it.source}</span>
            </p>
            {it.textFrom && <p class="help">{uiText.licenses.textFrom(it.textFrom)}</p>}
            {it.texts.map((id) => (
              <pre key={id} class="license-text">
                {props.texts[id] ?? ''}
              </pre>
            ))}
          </div>
        )}
      </details>
    </li>
  );
}
