// The game's first installation and the download's controls, as the player drives them.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

const test = globalThis.zarvekTest;
// The build's files lie in a folder of their own, named by its version.
const BIG = '/launcher/game/1.0.0/models/gta3.img';
// The big file stalls once after a part of it, so the page can be seen mid-download.
const stallOnce = { [BIG]: { kind: 'stall', bytes: 600000, times: 1 } };

test('first installation goes through the folder window, pauses, survives a kept cancel and ends ready', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#dock-title', 'Игра не установлена');
  await t.text('#dock-sub', /^Сборка версии 1\.0\.0 · 2,2\u00a0МБ · лаунчер скачает и настроит всё сам$/);
  await t.text('#main-sub', '2,2\u00a0МБ');
  await t.snap('install');

  await page.click('#main-btn');
  await page.waitForSelector('.modal[data-kind="dir"]');
  const field = page.locator('.modal .path');
  await t.until(() => document.querySelector('.modal .path').value !== '', 'the default folder');
  assert.match(await field.inputValue(), /Games\/ZARVEK PROJECT$/);
  await t.text('.modal .tile:nth-child(1) b', '2,2\u00a0МБ');
  await t.text('.modal .tile:nth-child(3) b', '1.0.0');
  assert.equal(await page.locator('.modal .btn.primary').textContent(), 'Установить');
  await t.snap('folder-window');

  // A Cyrillic path is accepted with a warning; the confirmed folder is the inspected one.
  await field.fill(path.join(world.dir, 'Игры'));
  await field.press('Enter');
  await t.text('.modal .note.gold', /^В пути есть русские буквы\./);
  await t.snap('folder-window-cyrillic');
  const chosen = path.join(world.dir, 'games');
  await field.fill(chosen + '/./');
  await field.press('Enter');
  await t.until((p) => document.querySelector('.modal .path').value === p, 'the cleaned path', 15000, chosen);
  assert.equal(await page.locator('.modal .note.gold').count(), 0);
  await page.click('.modal .btn.primary');
  await page.waitForSelector('#modal-layer', { state: 'hidden' });
  assert.deepEqual(t.actions.filter(([a]) => a === 'install').map(([, p]) => p.dir), [chosen]);

  await t.text('#dock-title', /^Установка игры — \d+%$/);
  await t.text('#main-label', /^\d+%$/);
  await t.text('#main-sub', 'загрузка');
  await t.text('#dock-sub', /^[\d,]+\u00a0[КМ]?Б из 2,2\u00a0МБ/);
  assert.ok(await page.locator('#graph').isVisible(), 'the speed graph shows while downloading');
  assert.ok(await page.locator('#dock-bar').isVisible());
  assert.deepEqual(await page.locator('#aux .aux-btn').evaluateAll((b) => b.map((x) => x.dataset.aux)), ['pause', 'cancel']);
  // The graph draws once it has two samples.
  await t.until(() => {
    const c = document.getElementById('graph');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < px.length; i += 4) if (px[i]) return true;
    return false;
  }, 'the speed line');
  await t.snap('downloading');

  await page.click('[data-aux="pause"]');
  await t.text('#dock-title', 'Загрузка на паузе');
  await t.text('#dock-sub', /^Скачано [\d,]+\u00a0[КМ]?Б из 2,2\u00a0МБ · скачанное сохранено$/);
  await t.text('#main-label', 'Продолжить');
  assert.ok(await page.locator('#dock-bar').isVisible());
  assert.ok(!(await page.locator('#graph').isVisible()));
  await t.snap('paused');

  await page.click('[data-aux="cancel"]');
  await t.text('.modal .modal-title', 'Отменить загрузку?');
  await t.text('.modal .btn.danger', 'Отменить загрузку');
  await t.snap('cancel-confirmation');
  await page.click('.modal .btn:not(.danger)');
  await page.waitForSelector('#modal-layer', { state: 'hidden' });
  assert.equal(t.actions.filter(([a]) => a === 'cancel').length, 0);
  assert.equal((await world.state()).phase, 'paused');

  await page.click('#main-btn');
  await t.text('#dock-title', 'Игра готова к запуску');
  await t.text('#dock-sub', 'Версия 1.0.0 · Zarvek Role Play #1');
  await t.text('#main-label', 'Играть');
  await t.text('.toast', 'Игра установлена. Можно играть!');
  assert.ok(await page.locator('#main-btn').evaluate((b) => b.classList.contains('soft')), 'soft without a nick');
  assert.deepEqual(await page.locator('#aux .aux-btn').evaluateAll((b) => b.map((x) => x.dataset.aux)), ['verify', 'folder']);
  await t.snap('ready');
  assert.equal((await fs.readFile(path.join(chosen, 'gta_sa.exe'))).toString(), 'MZ game');
}, { world: { rules: stallOnce } });

test('a confirmed cancel stops the download and a close during it asks first', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#dock-title', 'Игра не установлена');
  await page.click('#main-btn');
  await t.text('#dock-title', /^Установка игры/);
  await page.click('#win-close');
  await t.text('.modal .modal-title', 'Закрыть лаунчер?');
  await t.snap('close-confirmation');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#modal-layer', { state: 'hidden' });
  assert.equal(t.actions.filter(([a]) => a === 'quit').length, 0);

  await page.click('[data-aux="cancel"]');
  await page.click('.modal .btn.danger');
  await t.text('#dock-title', /^(Игра не установлена|Доступно обновление игры)$/);
  assert.equal(t.actions.filter(([a]) => a === 'cancel').length, 1);
  assert.equal((await world.state()).progress, null);

  // Closing outside a download goes at once, and the launcher ends.
  const serve = world.children[world.children.length - 1];
  const ended = new Promise((r) => serve.once('exit', (code) => r(code)));
  await page.click('#win-close');
  assert.equal(await ended, 0);
}, { world: { settings: { game_dir: '__GAME__' }, rules: stallOnce } });

test('two fast presses of the main button send one action', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#dock-title', 'Игра не установлена');
  await page.locator('#main-btn').dblclick();
  await t.text('#dock-title', /^Установка игры/);
  assert.equal(t.actions.filter(([a]) => a === 'install').length, 1);
  await world.until((s) => s.phase === 'downloading', 'the download');
}, { world: { settings: { game_dir: '__GAME__' }, rules: stallOnce } });

test('a download that fails shows the error, its log and a retry', async (t) => {
  const { page } = t;
  await t.open();
  await t.text('#dock-title', 'Игра не установлена');
  await page.click('#main-btn');
  await t.text('#dock-title', 'Не получилось', 30000);
  await t.text('#main-label', 'Повторить');
  assert.notEqual(await page.locator('#dock-sub').textContent(), '');
  assert.equal(await page.locator('#dock-title').evaluate((e) => getComputedStyle(e).color), 'rgb(255, 93, 108)');
  assert.deepEqual(await page.locator('#aux .aux-btn').evaluateAll((b) => b.map((x) => x.dataset.aux)), ['cancel', 'log']);
  await t.snap('error');
  await page.hover('[data-aux="log"]');
  await t.snap('error-log-tooltip');
  await page.click('[data-aux="log"]');
  await t.text('.modal .modal-title', 'Журнал лаунчера');
  // The log's own lines, once loaded.
  await t.text('.modal .log-view', /^(?!Загрузка…$)[\s\S]*\S/);
  await t.snap('log-window');
  await page.click('.modal .btn:has-text("Скопировать")');
  await t.text('.toast:last-child', 'Журнал скопирован');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, await page.locator('.modal .log-view').textContent());
  // Outside a download, cancel asks nothing.
  await page.keyboard.press('Escape');
  await page.click('[data-aux="cancel"]');
  assert.ok(await page.locator('#modal-layer').isHidden());
  await t.text('#dock-title', 'Игра не установлена');
  assert.equal(t.actions.filter(([a]) => a === 'cancel').length, 1);
}, { world: { settings: { game_dir: '__GAME__' }, rules: { [BIG]: { kind: 'status', status: 404 } } } });

test('a connection lost mid-download is shown as such, then as a sentence the player can act on', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#dock-title', 'Игра не установлена');
  await page.click('#main-btn');
  // The big file holds after a part of it: the download is under way, the connection fine.
  await t.text('#dock-title', /^Установка игры — \d+%$/);
  await world.until((s) => s.progress && s.progress.bytes_done >= 600000, 'the held part of the big file');
  await t.text('#conn-text', 'На связи');

  await world.cutSite();
  await t.text('#dock-title', /^Нет связи с сервером — (повторяем через \d+\u00a0с…|пробуем снова…)$/);
  await t.text('#dock-sub', /^Повтор [1-5] из 5 · [\d,]+\u00a0[КМ]?Б из 2,2\u00a0МБ · 0\u00a0Б\/с · осталось —$/);
  await t.text('#conn-text', 'Нет связи с сервером');
  assert.ok(await page.locator('#conn').evaluate((c) => c.classList.contains('off')));
  assert.deepEqual(await page.locator('#aux .aux-btn').evaluateAll((b) => b.map((x) => x.dataset.aux)), ['pause', 'cancel']);
  // A wait long enough to be read: the countdown in whole seconds.
  await t.text('#dock-title', /^Нет связи с сервером — повторяем через \d+\u00a0с…$/);
  await t.snap('connection-lost');

  // The retries are spent: what failed, that nothing is lost, what to do; the file only in the log.
  await t.text('#dock-title', 'Не получилось', 30000);
  const sentence = 'Загрузка остановилась: нет соединения с сервером. Скачанное сохранено — загрузка продолжится с ' +
    'того же места. Проверьте подключение к интернету и нажмите «Повторить».';
  await t.text('#dock-sub', sentence);
  await t.text('#main-label', 'Повторить');
  await t.snap('connection-lost-error');
  await page.click('[data-aux="log"]');
  await t.text('.modal .log-view', /ошибка установки: не удалось скачать models\/gta3\.img: /);
  await t.snap('connection-lost-log');
}, { world: { settings: { game_dir: '__GAME__' }, rules: stallOnce, serveArgs: ['--backoff-ms', '200'] } });
