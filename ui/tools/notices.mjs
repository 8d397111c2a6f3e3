// Generates the licence notices module (src/licenses/notices.generated.json) at build time from the
// page's production npm packages, the Debian copyright files of the libraries the Linux desktop links,
// and the hand-kept model and knowledge-source entries in tools/notices-manual.json.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The first 12 hex characters of the SHA-256 of the text's UTF-8 bytes.
export function textId(text) {
  return createHash('sha256').update(text, 'utf8').digest('hex').slice(0, 12);
}

// Turns entries whose `texts` hold full texts into entries holding ids, each text stored once.
export function buildNotices(about, groups) {
  const texts = {};
  const out = groups.map((g) => ({
    ...g,
    items: g.items.map((item) => ({
      ...item,
      texts: item.texts.map((t) => {
        const id = textId(t);
        texts[id] = t;
        return id;
      }),
    })),
  }));
  const notices = { about, groups: out, texts };
  checkNotices(notices);
  return notices;
}

// Every referenced id exists and every text is referenced; each entry has one to four texts.
export function checkNotices(notices) {
  const used = new Set();
  for (const g of notices.groups) {
    const ids = new Set();
    for (const item of g.items) {
      if (ids.has(item.id)) throw new Error(`duplicate entry ${item.id} in ${g.id}`);
      ids.add(item.id);
      if (item.texts.length < 1 || item.texts.length > 4) throw new Error(`${item.id}: ${item.texts.length} texts`);
      for (const id of item.texts) {
        if (!(id in notices.texts)) throw new Error(`${item.id}: missing text ${id}`);
        used.add(id);
      }
    }
  }
  for (const id of Object.keys(notices.texts)) if (!used.has(id)) throw new Error(`unreferenced text ${id}`);
}

// npm allows "owner/repo" for a GitHub repository.
const githubShorthand = (repo) => (/^[\w.-]+\/[\w.-]+$/.test(repo) ? `https://github.com/${repo}` : repo);

const licenseFile = /^(licen[cs]e|copying|notice)(\.(md|txt))?$/i;

function npmEntries(ui) {
  const lock = JSON.parse(readFileSync(join(ui, 'package-lock.json'), 'utf8'));
  const entries = [];
  for (const [path, meta] of Object.entries(lock.packages)) {
    if (!path || meta.dev) continue;
    const dir = join(ui, path);
    const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
    const found = [dir, join(dir, 'dist')]
      .filter((d) => existsSync(d))
      .flatMap((d) =>
        readdirSync(d)
          .filter((f) => licenseFile.test(f))
          .map((f) => join(d, f)),
      );
    const repo = typeof pkg.repository === 'string' ? pkg.repository : pkg.repository?.url;
    const entry = {
      id: `npm:${pkg.name}@${pkg.version}`,
      name: pkg.name,
      version: pkg.version,
      license: pkg.license ?? meta.license ?? '',
      source: githubShorthand(repo ?? pkg.homepage ?? `https://www.npmjs.com/package/${pkg.name}`).replace(
        /^git\+/,
        '',
      ),
      texts: found.slice(0, 4).map((f) => readFileSync(f, 'utf8')),
    };
    if (entry.texts.length === 0) {
      entry.texts = [`${pkg.name} ${pkg.version} — ${entry.license}`];
      entry.textFrom = 'package.json';
    }
    entries.push(entry);
  }
  return entries;
}

// The code of others in the Linux programs, by Debian package: every library kovari-desktop and
// kovari-pc link (their NEEDED entries), the C library kovari-guard holds (linked statically), and
// nlohmann-json, compiled in from its headers. src/app/tests/licences.sh checks this list against
// the built programs and debian/copyright.
export const debianPackages = [
  'libgtk-3-0',
  'libgdk-pixbuf-2.0-0',
  'libwebkit2gtk-4.1-0',
  'libjavascriptcoregtk-4.1-0',
  'libsoup-3.0-0',
  'libglib2.0-0',
  'libcurl4',
  'libssl3',
  'libbrotli1',
  'libsqlite3-0',
  'libicu72',
  'libre2-9',
  'libarchive13',
  'libsodium23',
  'nlohmann-json3-dev',
  'libstdc++6',
  'libgcc-s1',
  'libc6',
];

// Copyright files not in Debian's machine-readable format name no License: field; the licence of
// the library a program links, as their prose says.
const proseLicences = {
  'libstdc++6': 'GPL-3+ with GCC Runtime Library Exception 3.1',
  'libgcc-s1': 'GPL-3+ with GCC Runtime Library Exception 3.1',
  libc6: 'LGPL-2.1+',
};

function debianEntries() {
  const entries = [];
  for (const pkg of debianPackages) {
    const copyright = `/usr/share/doc/${pkg}/copyright`;
    if (!existsSync(copyright)) continue;
    let version = '';
    try {
      version = execFileSync('dpkg-query', ['-W', '-f=${Version}', pkg], { encoding: 'utf8' });
    } catch {
      continue;
    }
    const text = readFileSync(copyright, 'utf8');
    const source = /^Source:\s*(\S+)/m.exec(text)?.[1] ?? `https://packages.debian.org/${pkg}`;
    const licenses = [...new Set([...text.matchAll(/^License:\s*(.+)$/gm)].map((m) => m[1].trim()))];
    const license = licenses.slice(0, 4).join(', ') || proseLicences[pkg];
    if (!license) throw new Error(`${pkg}: its copyright file names no licence (add it to proseLicences)`);
    entries.push({
      id: `deb:${pkg}@${version}`,
      name: pkg,
      version,
      license,
      source,
      platforms: ['linux'],
      texts: [text],
      textFrom: 'Debian copyright',
    });
  }
  return entries;
}

export function generate(ui) {
  const manual = JSON.parse(readFileSync(join(ui, 'tools', 'notices-manual.json'), 'utf8'));
  const groups = [
    { id: 'app', title: '앱에 들어 있는 소프트웨어', items: [...npmEntries(ui), ...debianEntries()] },
    { id: 'models', title: '앱이 받는 모델', items: manual.models },
    { id: 'knowledge', title: '지식베이스 출처', note: manual.knowledgeNote, items: manual.knowledge },
  ];
  return buildNotices('Generated by ui/tools/notices.mjs during the page build; do not edit by hand.', groups);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const ui = fileURLToPath(new URL('..', import.meta.url));
  const notices = generate(ui);
  writeFileSync(join(ui, 'src', 'licenses', 'notices.generated.json'), JSON.stringify(notices));
  const count = notices.groups.map((g) => `${g.id} ${g.items.length}`).join(', ');
  console.log(`notices: ${count}, ${Object.keys(notices.texts).length} texts`);
}
