// The launcher page's speed in Debian's Chromium, served by a real zarvek-serve: the script time of a
// render of an unchanged state document and of a changed one during a download (from the page's
// performance timeline), the time from navigation to the first full paint, and the bytes of the page.
//   node frontend/tests/bench.mjs --serve EXE --devsite EXE --publish EXE

import { chromium } from 'playwright-core';
import { bins, World } from './world.mjs';

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf('--' + name);
  return i >= 0 ? args[i + 1] : '';
};
bins.serve = opt('serve') || bins.serve;
bins.devsite = opt('devsite') || bins.devsite;
bins.publish = opt('publish') || bins.publish;

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const line = (name, value, unit, aim) =>
  console.log(`${name.padEnd(60)} ${value.toFixed(unit === 'bytes' ? 0 : 3).padStart(10)} ${unit}` +
    (aim === undefined ? '' : `   (aim < ${aim} ${unit}: ${value < aim ? 'met' : 'MISSED'})`));

// A real project: several servers and news, a game large enough to download for a few seconds under a
// speed limit, so that the state changes on every poll.
const world = await World.make('bench', {
  files: { 'gta_sa.exe': 'MZ game', 'models/gta3.img': Buffer.alloc(6_000_000, 5) },
  settings: { game_dir: '__GAME__', speed_limit: 1024, nick: 'Ivan_Zarvekov', nicks: ['Ivan_Zarvekov', 'Petr_Ivanov'] },
  config: (site, base) => ({
    ...base,
    announcement: 'Сегодня в 20:00 — открытие нового сервера!',
    news: Array.from({ length: 12 }, (_, i) => ({
      title: 'Новость ' + (i + 1), text: 'Текст новости. '.repeat(40), date: (i + 1) + ' мая', tag: 'Событие',
    })),
  }),
});
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1180, height: 720 } });

  // Navigation to the first full paint: the first state drawn and painted.
  const firsts = [];
  for (let i = 0; i < 5; i++) {
    await page.goto(world.url + '?measure');
    firsts.push(await page.evaluate(() => new Promise((resolve) => {
      const check = () => {
        if (performance.getEntriesByName('render').length) {
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
        } else setTimeout(check, 1);
      };
      check();
    })));
  }
  const fcp = await page.evaluate(() => (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime || NaN);

  // Unchanged: the same document drawn again touches nothing.
  const still = await world.state();
  const unchanged = await page.evaluate((s) => {
    const m = window.zarvekMeasure;
    m.draw(s);
    const n = 2000;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) m.draw(s);
    return (performance.now() - t0) / n;
  }, still);

  // Changed: documents taken during a real download, each drawn after another.
  await page.goto(world.url + '?measure');
  await page.click('#main-btn');
  await world.until((s) => s.phase === 'downloading' && s.progress && s.progress.bytes_done > 0, 'the download');
  const docs = [];
  const sampleUntil = Date.now() + 3000;
  while (Date.now() < sampleUntil) {
    const s = await world.state();
    if (s.phase !== 'downloading') break;
    if (docs.length < 12 && (!docs.length || JSON.stringify(s.progress) !== JSON.stringify(docs[docs.length - 1].progress))) docs.push(s);
    await new Promise((r) => setTimeout(r, 60));
  }
  const changedLoop = await page.evaluate((list) => {
    const m = window.zarvekMeasure;
    const n = 300;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) m.draw({ ...list[i % list.length], toasts: [] });
    return (performance.now() - t0) / n;
  }, docs);
  // The renders the poll loop itself made during the download, as the timeline has them.
  const polled = await page.evaluate(() => performance.getEntriesByName('render').slice(1).map((e) => e.duration));

  // The page files.
  const files = ['', 'app.js', 'app.css', 'font/montserrat-var.woff2', 'font/montserrat-cyrillic-var.woff2',
    'img/mark.png', 'img/bg.jpg', 'img/hero.webp'];
  let bytes = 0;
  const sizes = [];
  for (const f of files) {
    const b = (await (await fetch(world.url + f)).arrayBuffer()).byteLength;
    sizes.push(`${f || 'index.html'} ${b}`);
    bytes += b;
  }

  console.log(`launcher page in ${await browser.version()}, served by zarvek-serve`);
  line('render, unchanged state (loop of 2000)', unchanged, 'ms', 0.5);
  line(`render, changed state during a download (${docs.length} docs)`, changedLoop, 'ms', 4);
  line(`render by the poll loop after the first, median of ${polled.length}`, median(polled), 'ms');
  line('navigation to first full paint, median of 5', median(firsts), 'ms', 300);
  line('navigation to first contentful paint', fcp, 'ms');
  line('page files, total', bytes, 'bytes');
  console.log('  ' + sizes.join(', '));
} finally {
  await browser.close();
  await world.stop();
}
