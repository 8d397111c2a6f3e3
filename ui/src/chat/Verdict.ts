// Which verification result applies to a code block, and the light tinting of code lines.
import type { VerifyResult } from '../bridge/Types';
import type { Turn } from '../store/State';
import { stoppedVerdict } from '../store/State';
import { normalizeCode } from '../text/Format';

export function codeVerdict(turn: Turn, code: string): VerifyResult | undefined {
  if (!turn.finished && !turn.verify) return undefined;
  const key = normalizeCode(code);
  const own = turn.checks.find((c) => c.code === key);
  if (own) return own.result;
  if (turn.verify) return turn.verify;
  if (turn.stopped) return stoppedVerdict;
  return undefined;
}

export type Piece = { kind: 'plain' | 'string' | 'comment'; text: string };

const noHash = new Set([
  'json',
  'jsonc',
  'js',
  'javascript',
  'ts',
  'typescript',
  'tsx',
  'jsx',
  'go',
  'java',
  'c',
  'cpp',
  'c++',
  'rust',
  'rs',
  'css',
  'kotlin',
  'swift',
]);
const noSlash = new Set([
  'yaml',
  'yml',
  'bash',
  'sh',
  'shell',
  'zsh',
  'console',
  'dockerfile',
  'docker',
  'python',
  'py',
  'toml',
  'ini',
  'conf',
  'text',
  'txt',
  'properties',
  'env',
  'make',
  'makefile',
]);

export function tintLine(line: string, language: string): Piece[] {
  const lang = language.toLowerCase();
  const hash = !noHash.has(lang);
  const slash = !noSlash.has(lang);
  const pieces: Piece[] = [];
  let plain = '';
  const flush = () => {
    if (plain) pieces.push({ kind: 'plain', text: plain });
    plain = '';
  };
  let i = 0;
  while (i < line.length) {
    const ch = line[i];
    const prev = i === 0 ? ' ' : line[i - 1];
    if (hash && ch === '#' && /\s/.test(prev)) {
      flush();
      pieces.push({ kind: 'comment', text: line.slice(i) });
      return pieces;
    }
    if (slash && ch === '/' && line[i + 1] === '/' && prev !== ':') {
      flush();
      pieces.push({ kind: 'comment', text: line.slice(i) });
      return pieces;
    }
    if (ch === '"' || (ch === "'" && !/[A-Za-z0-9_]/.test(prev))) {
      flush();
      let j = i + 1;
      while (j < line.length && line[j] !== ch) j += line[j] === '\\' ? 2 : 1;
      const end = Math.min(line.length, j + 1);
      pieces.push({ kind: 'string', text: line.slice(i, end) });
      i = end;
      continue;
    }
    plain += ch;
    i++;
  }
  flush();
  return pieces;
}

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.readOnly = true;
    area.style.cssText = 'position:fixed;top:0;left:0;opacity:0;';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
}
