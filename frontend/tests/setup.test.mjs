// The setup page against a real Installer in zarvek-serve --setup / --uninstall: the screens of each
// step, the percentage ring, the error screen with its retry, and what the keyboard may and may not do.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { SetupWorld, installFirst } from './setup_world.mjs';

const test = globalThis.zarvekTest;
const setupWorld = (options) => ({
  viewport: { width: 820, height: 500 },
  makeWorld: (name) => SetupWorld.make(name, options),
});

// The setup actions the page sent, in order.
function setupActions(page) {
  const sent = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/api/setup/do') {
      sent.push({ a: u.searchParams.get('a'), params: Object.fromEntries(u.searchParams), method: r.method(),
        guard: r.headers()['x-zarvek'] });
    }
  });
  return sent;
}

// The number in the middle reaches `percent`, and the arc's dash offset as set in the same redraw (the
// drawn arc eases toward it) matches the number shown.
async function ringShows(t, percent) {
  await t.text('#ring-number', percent + '%');
  const [shown, offset] = await t.page.evaluate(() => [
    parseInt(document.getElementById('ring-number').textContent, 10),
    parseFloat(document.getElementById('ring-bar').style.strokeDashoffset),
  ]);
  assert.ok(Math.abs(offset - 326.73 * (1 - shown / 100)) < 0.01, shown + '% drawn with offset ' + offset);
}

// The page has drawn a state: the version line is filled only from one.
async function drawn(t) {
  await t.text('#version', /^Лаунчер · версия \S+$/);
}

test('setup: the install runs from welcome through every step to done and finish starts nothing unasked', async (t) => {
  const { page, world } = t;
  const sent = setupActions(page);
  await t.open();
  await drawn(t);
  await t.text('#iw-title', 'Установка лаунчера');
  await t.text('#iw-sub', 'Пара секунд — и можно играть. Права администратора не нужны.');
  assert.equal(await page.locator('#iw-path').getAttribute('title'), world.installDir);
  await t.text('#iw-hint', /^Нужно \d+ МБ · свободно [\d,]+ (ГБ|МБ)$/);
  // The Linux installer names what Linux has: the launcher's own settings, the applications menu.
  await t.text('#iw-note', 'Удалить лаунчер можно в любой момент в его настройках.');
  await t.text('label:has(input[data-opt=menu]) .switch-text', 'Ярлык в меню приложений');
  await t.text('#version', /^Лаунчер · версия \S+$/);
  assert.equal(await page.title(), 'ZARVEK PROJECT — установка');
  assert.equal(await page.locator('#dashes i.on').count(), 1);
  assert.ok(await page.locator('#dashes i:nth-child(1)').evaluate((e) => e.classList.contains('on')));
  assert.ok(await page.locator('input[data-opt=desktop]').isChecked());
  await t.snap('install-welcome');

  await page.locator('label:has(input[data-opt=desktop])').click();
  await world.until((s) => !s.opts.desktop, 'the desktop option off');
  assert.deepEqual(sent.at(-1).params, { a: 'set_opt', k: 'desktop', v: '0' });
  assert.equal(sent.at(-1).method, 'POST');
  assert.equal(sent.at(-1).guard, '1');

  await page.click('#iw-start');
  await t.until(() => document.querySelector('#win').dataset.step === 'working', 'the working screen');
  await t.text('#wk-title', 'Устанавливаем…');
  await t.text('#tip', 'Лаунчер сам скачает игру и будет обновлять её перед каждым входом.');
  assert.equal(await page.locator('#items li').count(), 4);
  assert.ok(await page.locator('#btn-close').isDisabled());
  await t.until(() => document.querySelectorAll('#items .st-ok').length >= 1, 'a finished step');
  await t.snap('install-working');

  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  await t.text('#dn-title', 'Готово!');
  await t.text('#dn-text', 'Лаунчер установлен и готов к работе.');
  await t.text('#dn-button', 'Играть');
  assert.ok(await page.locator('#dashes i:nth-child(3)').evaluate((e) => e.classList.contains('on')));
  assert.ok(await page.locator('#dashes i:nth-child(1)').evaluate((e) => e.classList.contains('past')));
  await page.locator('#dn-launch').click();
  await t.text('#dn-button', 'Готово');
  await page.waitForTimeout(1000); // the tick and the burst play out for the picture
  await t.snap('install-done');

  await page.keyboard.press('Enter');
  assert.equal(await world.ended(), 0);
  assert.ok(sent.some((s) => s.a === 'finish'));
  const installed = await fs.stat(world.exe);
  assert.ok((installed.mode & 0o111) !== 0, 'the installed launcher is executable');
  assert.equal(await world.exists(path.join(world.home, 'Desktop', 'ZARVEK PROJECT.desktop')), false);
  assert.equal(await world.exists(path.join(world.home, '.local/share/applications/ZARVEK PROJECT.desktop')), true);
}, setupWorld({ pace: 400 }));

test('setup: the ring follows the percentage step by step', async (t) => {
  const { page, world } = t;
  await t.open();
  await drawn(t);
  await ringShows(t, 0);
  await page.click('#iw-start');
  // Each step lasts the pace, long enough for several polls to show its percentage.
  for (const p of [25, 50, 75]) await ringShows(t, p);
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  await ringShows(t, 100);
}, setupWorld({ pace: 500 }));

test('setup: a running launcher ends at the error screen, and the retry runs the whole list again', async (t) => {
  const { page, world } = t;
  const sent = setupActions(page);
  const release = await world.holdLauncherLock();
  await t.open();
  await drawn(t);
  await t.text('#iw-title', 'Установка лаунчера');
  await page.keyboard.press('Enter');
  await t.until(() => document.querySelector('#win').dataset.step === 'error', 'the error screen');
  await t.text('#er-text', 'Лаунчер ZARVEK PROJECT сейчас запущен. Закройте его и нажмите «Повторить».');
  assert.ok(await page.locator('#er-retry').isVisible());
  assert.equal(await page.locator('#items').isVisible(), false, 'the list of steps is not shown');
  await page.waitForTimeout(600);
  await t.snap('install-error');

  await release();
  await page.keyboard.press('Enter');
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen after the retry');
  const order = sent.map((s) => s.a).filter((a) => a === 'back' || a === 'start');
  assert.deepEqual(order, ['start', 'back', 'start']);
  const s = await world.state();
  assert.deepEqual(s.items.map((i) => i.state), ['ok', 'ok', 'ok', 'ok']);
}, setupWorld({ pace: 60, launcherWait: 50 }));

test('setup: neither Escape nor the close button quits while the wizard works; afterwards Escape does', async (t) => {
  const { page, world } = t;
  const sent = setupActions(page);
  await t.open();
  await drawn(t);
  await t.text('#iw-title', 'Установка лаунчера');
  await page.click('#iw-start');
  await t.until(() => document.querySelector('#win').dataset.step === 'working', 'the working screen');
  await page.keyboard.press('Escape');
  await page.locator('#btn-close').click({ force: true }).catch(() => {});
  await page.waitForTimeout(200);
  assert.equal(sent.filter((s) => s.a === 'quit').length, 0);
  assert.ok(world.running());
  assert.equal((await world.state()).step, 'working');

  await world.until((s) => s.step === 'done', 'the end');
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  await page.keyboard.press('Escape');
  assert.equal(await world.ended(), 0);
  assert.equal(sent.filter((s) => s.a === 'quit').length, 1);
}, setupWorld({ pace: 700 }));

test('setup: a folder problem shows in red and keeps the install button and Enter from starting', async (t) => {
  const { page, world } = t;
  const sent = setupActions(page);
  await t.open();
  await drawn(t);
  await t.text('#iw-title', 'Установка лаунчера');
  await page.click('#iw-change');
  await t.text('#iw-hint', 'По этому пути лежит файл, а не папка');
  assert.ok(await page.locator('#iw-hint').evaluate((e) => e.classList.contains('bad')));
  assert.ok(await page.locator('#iw-start').isDisabled());
  assert.equal(await page.locator('#iw-path').getAttribute('title'), path.join(world.home, 'a-file'));
  await t.snap('install-folder-problem');
  await page.locator('body').press('Enter');
  await page.waitForTimeout(150);
  assert.equal(sent.filter((s) => s.a === 'start').length, 0);
  assert.equal((await world.state()).step, 'welcome');
}, setupWorld({
  pickAnswer: 'a-file',
  before: async (w) => fs.writeFile(path.join(w.home, 'a-file'), 'not a folder'),
}));

test('setup: an upgrade to the same version says so and ends with Готово', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#iw-title', 'Обновление лаунчера');
  await t.text('#iw-sub', 'Настройки, ник и скачанная игра останутся на месте.');
  await t.text('#iw-note', /^Уже установлена версия \S+ — поставим заново\.$/);
  await t.text('#iw-start', 'Обновить');
  await t.snap('upgrade-welcome');
  await page.click('#iw-start');
  await t.text('#wk-title', 'Обновляем…');
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  await t.text('#dn-title', 'Готово!');
  await t.text('#dn-text', 'Лаунчер установлен. Ярлык ZARVEK PROJECT ждёт на рабочем столе.');
}, setupWorld({ before: installFirst }));

async function gameInHome(w) {
  await installFirst(w);
  const game = path.join(w.home, 'Games', 'GTA');
  const files = { 'gta_sa.exe': 700, 'samp.dll': 300, 'models/car.dff': 1500 };
  const index = { version: '1', files: {} };
  for (const [rel, size] of Object.entries(files)) {
    await fs.mkdir(path.dirname(path.join(game, rel)), { recursive: true });
    await fs.writeFile(path.join(game, rel), Buffer.alloc(size, 1));
    index.files[rel] = { s: size, m: 1, h: '0'.repeat(64) };
  }
  await fs.mkdir(path.join(game, '.zarvek'), { recursive: true });
  await fs.writeFile(path.join(game, '.zarvek', 'index.json'), JSON.stringify(index));
  await fs.mkdir(w.dataDir, { recursive: true });
  await fs.writeFile(path.join(w.dataDir, 'settings.json'), JSON.stringify({ game_dir: game }));
  w.game = game;
}

test('uninstall: the game and the data can go too, and the launcher goes after the window closes', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#version', /^Лаунчер · версия \S+$/);
  assert.equal(await page.title(), 'ZARVEK PROJECT — удаление');
  assert.equal(await page.locator('#win').getAttribute('data-mode'), 'uninstall');
  assert.equal(await page.locator('#uw-path').getAttribute('title'), world.installDir);
  await t.text('#uw-game-line', world.game + ' · 3 файла · 2 КБ. Файлы, которые лаунчер не ставил, останутся.');
  assert.ok(await page.locator('#uw-game').isVisible());
  await page.locator('#uw-game').click();
  await world.until((s) => s.opts.game, 'the game chosen');
  await t.snap('uninstall-welcome');

  await page.click('#uw-start');
  await t.text('#wk-title', 'Удаляем…');
  await t.text('#tip', 'Удаляем только то, что поставил лаунчер. Ваши файлы остаются на месте.');
  assert.equal(await page.locator('#items li').count(), 5);
  await t.snap('uninstall-working');
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  await t.text('#dn-title', 'Лаунчер удалён');
  await t.text('#dn-text', 'Спасибо, что играли на ZARVEK PROJECT. Удалено файлов игры: 3. Будем рады видеть вас снова!');
  await t.text('#dn-button', 'Закрыть');
  assert.equal(await page.locator('#dn-launch').isVisible(), false);
  await page.waitForTimeout(1000);
  await t.snap('uninstall-done');

  await page.click('#dn-button');
  assert.equal(await world.ended(), 0);
  const end = Date.now() + 10000;
  while (((await world.exists(world.exe)) || (await world.exists(world.installDir))) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.equal(await world.exists(world.exe), false);
  assert.equal(await world.exists(world.installDir), false);
  assert.equal(await world.exists(path.join(world.game, 'gta_sa.exe')), false);
}, setupWorld({ mode: 'uninstall', pace: 300, before: gameInHome }));

test('uninstall: without a game the switch is hidden, and without an installation only the error shows', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#er-text', 'Лаунчер ZARVEK PROJECT не установлен на этом компьютере — удалять нечего.');
  assert.equal(await page.locator('#er-retry').isVisible(), false);
  await page.waitForTimeout(600);
  await t.snap('uninstall-nothing');
  await page.click('#er-close');
  assert.equal(await world.ended(), 0);

  await installFirst(world);
  await world.startWizard('uninstall', { pace: 1 });
  await t.open();
  await t.text('#uw-path', '\u200E' + world.installDir);
  assert.equal(await page.locator('#uw-game').isVisible(), false);
  await page.click('#uw-start');
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  await t.text('#dn-text', 'Спасибо, что играли на ZARVEK PROJECT. Будем рады видеть вас снова!');
}, setupWorld({ mode: 'uninstall' }));

test('setup: sizes and Russian plurals read as the page writes them', async (t) => {
  const { page } = t;
  await t.open();
  const got = await page.evaluate(() => ({
    sizes: [0, 1000, 5 * 1024 * 1024, 1.5 * 1024 ** 3, 12 * 1024 ** 3].map(humanSize),
    plurals: [1, 3, 5, 11, 12, 21, 22, 111].map((n) => n + ' ' + plural(n, 'файл', 'файла', 'файлов')),
  }));
  assert.deepEqual(got.sizes, ['1 КБ', '1 КБ', '5 МБ', '1,5 ГБ', '12 ГБ']);
  assert.deepEqual(got.plurals,
    ['1 файл', '3 файла', '5 файлов', '11 файлов', '12 файлов', '21 файл', '22 файла', '111 файлов']);
}, setupWorld({}));

// The animations that loop and are running now, as "name on element".
async function loopingAnimations(page) {
  return page.evaluate(() => document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity && a.playState === 'running')
    .map((a) => (a.animationName || 'script') + ' on ' + (a.effect.target ? a.effect.target.className || a.effect.target.tagName : '?')));
}

test('setup: when the system asks for reduced motion nothing loops, neither the dots, the glow nor the spinner', async (t) => {
  const { page } = t;
  // The same page without the request: the dots rise and the glow swells for ever.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await t.open();
  await drawn(t);
  const moving = await loopingAnimations(page);
  assert.ok(moving.some((a) => a.startsWith('rise ')) && moving.some((a) => a.startsWith('swell ')), moving.join(', '));

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await t.open();
  await drawn(t);
  // The working step's badge pulse and a running step's spinner are there as well.
  await page.evaluate(() => {
    document.getElementById('win').dataset.step = 'working';
    const item = document.createElement('div');
    item.className = 'item st-run';
    item.innerHTML = '<span class="item-icon"></span>';
    document.querySelector('.pane').appendChild(item);
  });
  await t.until(() => document.getAnimations().length > 0, 'the animations to start');
  assert.deepEqual(await loopingAnimations(page), []);
  await t.snap('setup-reduced-motion');
}, setupWorld({}));

test('setup: a failed registration ends at done naming its step and what it costs', async (t) => {
  const { page } = t;
  await t.open();
  await drawn(t);
  await page.click('#iw-start');
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  assert.deepEqual(await page.locator('#items .item-text').allTextContents(),
    ['Проверяем компьютер', 'Копируем лаунчер', 'Создаём ярлыки', 'Записываем сведения об установке']);
  await t.text('#dn-text', 'Лаунчер установлен, но шаг «Записываем сведения об установке» не прошёл — в настройках лаунчера не будет кнопки его удаления.');
  await t.snap('install-done-unregistered');
}, setupWorld({
  pace: 1,
  // A file where the registry stand-in keeps its keys: the record cannot be written.
  before: async (w) => {
    await fs.mkdir(path.join(w.home, '.local', 'state'), { recursive: true });
    await fs.writeFile(path.join(w.home, '.local', 'state', 'zarvek-registry'), 'in the way');
  },
}));

test('setup: failed shortcuts and a failed registration are both told', async (t) => {
  const { page } = t;
  await t.open();
  await drawn(t);
  await page.click('#iw-start');
  await t.until(() => document.querySelector('#win').dataset.step === 'done', 'the done screen');
  await t.text('#dn-text', 'Лаунчер установлен, но ярлык создать не удалось, а шаг «Записываем сведения об установке» не прошёл — в настройках лаунчера не будет кнопки его удаления. Запустить его можно прямо отсюда.');
  await t.snap('install-done-two-failures');
}, setupWorld({
  pace: 1,
  before: async (w) => {
    await fs.mkdir(path.join(w.home, '.local', 'state'), { recursive: true });
    await fs.writeFile(path.join(w.home, '.local', 'state', 'zarvek-registry'), 'in the way');
    await fs.rm(path.join(w.home, 'Desktop'), { recursive: true });
    await fs.writeFile(path.join(w.home, 'Desktop'), 'in the way');
    await fs.mkdir(path.join(w.home, '.local', 'share'), { recursive: true });
    await fs.writeFile(path.join(w.home, '.local', 'share', 'applications'), 'in the way');
  },
}));
