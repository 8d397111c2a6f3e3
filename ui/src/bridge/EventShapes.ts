// Checks the shell's events at the page's edge: a Core event or download progress whose fields do not
// have the shapes the page reads (a list that is null, a text that is a number) is dropped instead of
// breaking a view later.
import type { CoreEvent, Progress } from './Types';

type Check = (v: unknown) => boolean;

const text: Check = (v) => typeof v === 'string';
const number: Check = (v) => typeof v === 'number' && Number.isFinite(v);
const flag: Check = (v) => typeof v === 'boolean';
const anything: Check = () => true;
const absent = (v: unknown) => v === undefined || v === null;
const optional =
  (check: Check): Check =>
  (v) =>
    absent(v) || check(v);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const record =
  (fields: Record<string, Check>): Check =>
  (v) =>
    isRecord(v) && Object.entries(fields).every(([key, check]) => check(v[key]));
const list =
  (item: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(item);

const verdict = record({
  level: text,
  label: text,
  receipt: text,
  needsCopyConfirmation: flag,
  tool: optional(text),
  message: optional(text),
  errors: optional(number),
  fixes: optional(number),
});

const step = record({
  id: number,
  title: text,
  kind: text,
  detail: optional(text),
  diff: optional(list(record({ kind: text, text }))),
});

const withId = (fields: Record<string, Check>) => record({ id: text, ...fields });

const shapes: Record<string, Check> = {
  hello: record({ version: optional(number) }),
  ready: record({ info: optional(isRecord) }),
  tools: record({ tools: list(record({ name: text, title: text, path: optional(text), version: optional(text) })) }),
  log: record({ text: optional(anything) }),
  exit: anything,
  stage: withId({ stage: text, text }),
  sources: withId({ sources: list(record({ title: text, detail: optional(text) })) }),
  token: withId({ text }),
  final: withId({ text }),
  revise: withId({}),
  step: withId({ step }),
  checks: withId({ checks: list(record({ code: text, result: verdict })) }),
  verified: withId({ result: verdict }),
  done: withId({ seconds: number }),
  error: record({
    id: optional(text),
    message: text,
    cancelled: optional(flag),
    engine: optional(text),
    restart: optional(text),
  }),
};

// Null stands for "absent" in optional fields; the page's records leave such keys out.
function withoutNulls(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(withoutNulls);
  if (!isRecord(v)) return v;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(v)) if (value !== null) out[key] = withoutNulls(value);
  return out;
}

// The event when it has a known kind and the shape of that kind, else null.
export function readCoreEvent(value: unknown): CoreEvent | null {
  if (!isRecord(value) || typeof value.ev !== 'string' || !Object.hasOwn(shapes, value.ev)) return null;
  if (!shapes[value.ev](value)) return null;
  return withoutNulls(value) as CoreEvent;
}

const progress = record({
  id: text,
  state: text,
  received: number,
  total: number,
  speed: number,
  message: optional(text),
});

// The download progress when it has the shape of one, else null.
export function readProgress(value: unknown): Progress | null {
  return progress(value) ? ({ message: null, ...(withoutNulls(value) as object) } as Progress) : null;
}
