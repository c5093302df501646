// Runs the launcher page's browser tests: Debian's Chromium, driven by playwright-core, against real
// zarvek-serve and zarvek-devsite programs on 127.0.0.1. Screenshots of every page, window and phase
// go to the output folder.
//   node frontend/tests/run.mjs --serve EXE --devsite EXE --publish EXE --out DIR [--filter TEXT] [--jobs N]

import { chromium } from 'playwright-core';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { bins, hasGameSide, World } from './world.mjs';

const args = process.argv.slice(2);
// Flags come as "--name value" or "--name=value".
const opt = (name, fallback) => {
  const joined = args.find((a) => a.startsWith('--' + name + '='));
  if (joined) return joined.slice(name.length + 3);
  const i = args.indexOf('--' + name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
bins.serve = opt('serve', bins.serve);
bins.devsite = opt('devsite', bins.devsite);
bins.publish = opt('publish', bins.publish);
bins.fakesamp = opt('fakesamp', bins.fakesamp);
bins.fakegame = opt('fakegame', bins.fakegame);
bins.fakewine = opt('fakewine', bins.fakewine);
const outDir = path.resolve(opt('out', 'browser-shots'));
const filter = opt('filter', '');
const jobs = Number(opt('jobs', String(Math.max(2, Math.min(6, os.availableParallelism())))));
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
for (const [name, exe] of Object.entries(bins)) {
  if (!exe && !name.startsWith('fake')) {
    console.error('run.mjs: --' + name + ' is required');
    process.exit(2);
  }
}

const here = path.dirname(fileURLToPath(import.meta.url));
const cases = [];
let leftOut = 0;
export function test(name, body, options = {}) {
  // The game side's cases need its stand-ins; without them they are counted as left out.
  if (options.gameSide && !hasGameSide()) {
    leftOut++;
    return;
  }
  cases.push({ name, body, options });
}
globalThis.zarvekTest = test;
const suites = (await fs.readdir(here)).filter((f) => f.endsWith('.test.mjs')).sort();
for (const f of suites) await import(pathToFileURL(path.join(here, f)).href);

await fs.rm(outDir, { recursive: true, force: true });
await fs.mkdir(outDir, { recursive: true });
const browser = await chromium.launch({
  executablePath: browserPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none', '--disable-dev-shm-usage'],
});

// What every test body gets: its world, its page, screenshots, and waiting helpers.
async function runCase(c) {
  const started = Date.now();
  const slug = c.name.toLowerCase().replace(/[^a-z0-9а-яё]+/gi, '-').replace(/^-|-$/g, '');
  const world = await (c.options.makeWorld || World.make)(slug, c.options.world || {});
  const viewport = c.options.viewport || { width: 1180, height: 720 };
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, locale: 'ru-RU', timezoneId: 'UTC' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: world.url.replace(/\/$/, '') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  let shot = 0;
  const t = {
    world,
    page,
    async open(query = '') {
      await page.goto(world.url + query);
      await page.waitForFunction(() => document.fonts.status === 'loaded');
    },
    async snap(label) {
      // Whatever the page shows, the frame itself never scrolls.
      const scrolled = await page.evaluate(() => [document.scrollingElement, document.getElementById('app'),
        document.querySelector('.stage'), document.querySelector('.scene')]
        .filter((e) => e && (e.scrollLeft || e.scrollTop)).map((e) => e.className || e.tagName));
      if (scrolled.length && label !== 'failure') throw new Error('the frame scrolled: ' + scrolled.join(', '));
      shot++;
      const file = path.join(outDir, `${slug}-${String(shot).padStart(2, '0')}-${label}.png`);
      await page.screenshot({ path: file, animations: 'disabled' });
      return file;
    },
    // Waits until the page shows `text` in the element of `selector`.
    async text(selector, expected, ms = 15000) {
      const loc = page.locator(selector).first();
      const end = Date.now() + ms;
      let last = '';
      while (Date.now() < end) {
        last = (await loc.textContent().catch(() => '')) || '';
        if (expected instanceof RegExp ? expected.test(last) : last === expected) return last;
        await page.waitForTimeout(20);
      }
      throw new Error(`${selector}: expected ${expected}, last ${JSON.stringify(last)}`);
    },
    async until(fn, what, ms = 15000, arg = undefined) {
      try {
        return await page.waitForFunction(fn, arg, { timeout: ms, polling: 20 });
      } catch (e) {
        throw new Error('timed out waiting in the page for ' + what);
      }
    },
    // Every action the page sent, as [action, params, method].
    actions: [],
    // Every request's path and query.
    requests: [],
  };
  page.on('request', (r) => {
    const u = new URL(r.url());
    t.requests.push(u.pathname + u.search);
    if (u.pathname === '/api/do') t.actions.push([u.searchParams.get('a'), Object.fromEntries(u.searchParams), r.method()]);
  });
  try {
    await c.body(t);
    if (errors.length) throw new Error('errors in the page: ' + errors.join('; '));
    return { ok: true, ms: Date.now() - started };
  } catch (e) {
    await t.snap('failure').catch(() => {});
    return { ok: false, ms: Date.now() - started, error: e };
  } finally {
    // A route handler still at work when its case ends would fail once the page is gone, and its
    // rejection would end the whole run: the case's routes go first, their errors swallowed.
    await page.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
    await context.close().catch(() => {});
    await world.stop();
  }
}

const selected = cases.filter((c) => !filter || c.name.includes(filter));
let passed = 0;
let failed = 0;
const queue = selected.slice();
const secondTries = [];
const errorText = (r) => String(r.error && r.error.stack || r.error).split('\n').slice(0, 6).join('\n     ');
async function worker() {
  while (queue.length) {
    const c = queue.shift();
    let r = await runCase(c);
    if (!r.ok) {
      // A case that fails is run once more in a world of its own, and said so at the end: a case that
      // passes only on its second try is a fault of the suite still to be found, not a pass to forget.
      console.log(`RETRY ${c.name} (${r.ms} ms)\n     ${errorText(r)}`);
      const first = r;
      r = await runCase(c);
      if (r.ok) secondTries.push(`${c.name}: ${String(first.error && first.error.message || first.error).split('\n')[0]}`);
    }
    if (r.ok) {
      passed++;
      console.log(`ok   ${c.name} (${r.ms} ms)`);
    } else {
      failed++;
      console.log(`FAIL ${c.name} (${r.ms} ms)\n     ${errorText(r)}`);
    }
  }
}
await Promise.all(Array.from({ length: Math.max(1, jobs) }, worker));
await browser.close();
console.log(`screenshots: ${outDir}`);
if (leftOut) console.log(`${leftOut} cases of the game side left out: no --fakesamp, --fakegame and --fakewine`);
for (const line of secondTries) console.log(`passed only on a second try: ${line}`);
console.log(`${passed} passed, ${failed} failed${secondTries.length ? `, ${secondTries.length} of them on a second try` : ''}`);
process.exit(failed || !selected.length ? 1 : 0);
