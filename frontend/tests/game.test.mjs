// The pages that reach the game side: live server rows and their details, Play through Wine's stand-in,
// the screenshots and the SA-MP client's settings.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs/promises';
import path from 'node:path';

const test = globalThis.zarvekTest;
const run = promisify(execFile);
const NB = '\u00a0';

const mainServer = {
  hostname: 'Zarvek RP | Основной сервер', mode: 'Role Play', language: 'Русский', max: 1000, password: true,
  players: [{ name: 'Ivan_Petrov', score: 120 }, { name: 'Anna_Smirnova', score: 90 }, { name: 'Oleg_Volkov', score: 7 }],
  rules: [
    { name: 'version', value: '0.3.7-R2' }, { name: 'mapname', value: 'San Andreas' },
    { name: 'weburl', value: 'zarvek.example' }, { name: 'lagcomp', value: 'On' }, { name: 'worldtime', value: '12:00' },
    { name: 'empty_rule', value: '' }, { name: 'discord', value: 'zarvek' },
  ],
};

test('server rows go live and the details window shows players and rules', async (t) => {
  const { page, world } = t;
  await t.open('?serverEvery=400');
  await t.text('.srv >> nth=0 >> .srv-status', 'Zarvek RP | Основной сервер');
  await t.text('#conn-text', 'Сейчас играют: 3');
  const first = page.locator('.srv').first();
  assert.ok(await first.locator('.dot.green').count());
  assert.equal(await first.locator('.srv-online').textContent(), '3 / 1' + NB + '000');
  // 3 of 1000 is held at the meter's least width.
  assert.equal(await first.locator('.meter i').evaluate((e) => e.style.width), '2%');
  assert.equal(await first.locator('.lock').count(), 1);
  assert.match(await first.locator('.srv-l2').textContent(), /^Zarvek RP \| Основной сервер · (<1|\d+)\u00a0мс$/);
  await t.text('.srv >> nth=1 >> .srv-status', 'Сервер не отвечает', 20000);
  await t.text('.srv >> nth=1 >> .srv-off', 'не в сети');
  await t.snap('servers-live');

  await page.click('#srv-more');
  await t.text('.modal .sd-name', 'Zarvek Role Play #1');
  await t.text('.modal .tile >> nth=0', /^3 \/ 1\u00a0000игроков в сети$/);
  await t.text('.modal .tile >> nth=2', 'Role Playрежим');
  await t.text('.modal .tile >> nth=3', 'Русскийязык');
  const rules = await page.locator('.modal .rules .kv').evaluateAll((rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));
  assert.deepEqual(rules, [
    ['Версия клиента', '0.3.7-R2'], ['Карта', 'San Andreas'], ['Сайт', 'zarvek.example'], ['Лагокомпенсация', 'On'],
    ['Время в игре', '12:00'], ['discord', 'zarvek'], ['Вход', 'по паролю'],
  ]);
  assert.deepEqual(await page.locator('.modal .players .kv span').allTextContents(), ['Ivan_Petrov', 'Anna_Smirnova', 'Oleg_Volkov']);
  await t.text('.modal .sd-col h4 .muted', '3 в сети');
  await t.snap('server-details');
  // The window keeps asking while open; after it closes it asks no more.
  const asked = () => t.requests.filter((u) => u.startsWith('/api/server')).length;
  const end = Date.now() + 3000;
  while (asked() < 2 && Date.now() < end) await page.waitForTimeout(20);
  assert.ok(asked() >= 2, 'the window reloads on its schedule');
  await page.click('.modal .addr');
  await t.text('.toast:last-child', 'Адрес сервера скопирован');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '127.0.0.1:' + world.sampPorts[0]);
  await page.keyboard.press('Escape');
  const after = asked();
  await page.waitForTimeout(900);
  assert.equal(asked(), after);

  // A server that does not answer still opens, by a double click on its row.
  await page.locator('.srv').nth(1).dblclick();
  await t.text('.modal .sd-names .muted', 'Сервер не отвечает', 20000);
  await t.text('.modal .players', 'Нет данных');
  await t.text('.modal .rules', 'Сервер сейчас не отвечает. Возможно, идут технические работы — попробуйте чуть позже.');
  await t.snap('server-details-down');
}, { gameSide: true, world: { samp: [mainServer, { hostname: 'Молчит', silent: true }] } });

test('Play starts the game through Wine, the dock follows it until it ends', async (t) => {
  const { page, world } = t;
  await t.open();
  await page.click('#main-btn');
  await t.text('#dock-title', 'Игра готова к запуску');
  await t.text('#dock-sub', 'Версия 1.0.0 · Zarvek Role Play #1 · 1 в сети');
  // The game runs until the test has seen the launcher follow it.
  const record = await world.prepareGame();

  // Without a nick the launcher refuses and the page asks for one.
  await page.click('[data-tab="settings"]');
  await page.click('#main-btn');
  await t.text('.toast:last-child', /ник/i);
  assert.equal(await page.evaluate(() => document.getElementById('app').dataset.page), 'home');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nick');

  // Enter in the nick field saves it and presses Play.
  await page.fill('#nick', 'Ivan_Zarvekov');
  await page.click('[data-tab="settings"]');
  await t.until(() => !document.getElementById('gcfg-card').hidden, 'the game settings card');
  await t.text('#gcfg-note', 'Применяются при следующем запуске игры');
  await page.click('[data-tab="home"]');
  await page.focus('#nick');
  await page.keyboard.press('Enter');
  await t.text('#dock-title', 'Игра запущена').catch(async (e) => {
    // What the page and the launcher said instead, for the reader of a failed run.
    const toasts = await page.locator('.toast').allTextContents();
    const log = await fs.readFile(path.join(world.dataDir, 'launcher.log'), 'utf8').catch(() => '');
    throw new Error(`${e.message}; toasts ${JSON.stringify(toasts)}; the launcher's log:\n${log.slice(-3000)}`);
  });
  await t.text('#dock-sub', 'Приятной игры! Лаунчер можно свернуть.');
  await t.text('#main-label', 'В игре');
  assert.ok(await page.locator('#main-btn').isDisabled());
  assert.deepEqual(t.actions.filter(([a]) => a === 'play').map(([, , m]) => m), ['POST', 'POST']);
  await t.snap('running');
  await page.click('[data-tab="settings"]');
  await t.text('#gcfg-note', 'Закройте игру, чтобы менять настройки');
  assert.ok(await page.locator('#gcfg').evaluate((e) => e.classList.contains('dim') && getComputedStyle(e).pointerEvents === 'none'));
  await page.locator('#gcfg-card').scrollIntoViewIfNeeded();
  await t.snap('settings-while-running');
  const started = await fs.readFile(record, 'utf8');
  assert.match(started, /^arg=-c\narg=-h\narg=127\.0\.0\.1\narg=-p\narg=\d+\narg=-n\narg=Ivan_Zarvekov$/m);

  await world.endGame();
  await t.text('#dock-title', 'Игра готова к запуску', 20000);
  await t.text('#stat-launches', '1');
  await t.text('#gcfg-note', 'Применяются при следующем запуске игры');
  await page.click('[data-tab="home"]');
  await t.text('#nick-hint', /^$|^Недавние:/);
}, {
  gameSide: true,
  world: {
    samp: [{ ...mainServer, password: false, players: [{ name: 'Ivan_Petrov', score: 1 }] }],
    settings: { game_dir: '__GAME__', nick: '' },
    userFiles: async (dir) => {
      await fs.mkdir(path.join(dir, 'SAMP'), { recursive: true });
      await fs.writeFile(path.join(dir, 'SAMP', 'sa-mp.cfg'), 'fpslimit=60\r\npagesize=12\r\n');
    },
  },
});

// A picture of one colour, made by the JPEG tool from a PPM written here.
async function jpeg(file, rgb, width = 640, height = 360) {
  const head = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const body = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) {
    const shade = (i % width) / width;
    body[i * 3] = rgb[0] * (0.4 + shade * 0.6);
    body[i * 3 + 1] = rgb[1] * (0.4 + shade * 0.6);
    body[i * 3 + 2] = rgb[2] * (0.4 + shade * 0.6);
  }
  const ppm = file + '.ppm';
  await fs.writeFile(ppm, Buffer.concat([head, body]));
  await run('cjpeg', ['-quality', '80', '-outfile', file, ppm]);
  await fs.rm(ppm);
}

// Three screenshots a minute apart, and a file that is not one.
const threeShots = {
  userFiles: async (dir) => {
    const screens = path.join(dir, 'SAMP', 'screens');
    await fs.mkdir(screens, { recursive: true });
    const colours = [[255, 140, 60], [60, 160, 255], [120, 255, 140]];
    for (let i = 0; i < 3; i++) {
      const file = path.join(screens, `sa-mp-00${i + 1}.jpg`);
      await jpeg(file, colours[i]);
      const at = 1700000000 + i * 60 + 60;
      await fs.utimes(file, at, at);
    }
    await fs.writeFile(path.join(screens, 'notes.txt'), 'не снимок');
  },
};

test('the screenshots grid, the viewer and its two-click delete', async (t) => {
  const { page, world } = t;
  const screens = path.join(world.userFiles, 'SAMP', 'screens');
  await page.clock.install();
  await t.open();
  await page.click('[data-tab="shots"]');
  await t.text('#shots-count', '3 снимка');
  await t.until(() => [...document.querySelectorAll('.shot img')].every((i) => i.classList.contains('loaded')), 'the thumbnails');
  assert.deepEqual(await page.locator('.shot').evaluateAll((s) => s.map((x) => x.dataset.shot)), ['sa-mp-003.jpg', 'sa-mp-002.jpg', 'sa-mp-001.jpg']);
  assert.equal(await page.locator('.shot-cap >> nth=0').textContent(), '14 нояб. 2023 г., 22:16');
  await t.snap('shots');

  await page.click('.shot >> nth=1');
  await t.text('.modal .viewer-cap b', 'sa-mp-002.jpg');
  await t.text('.modal .viewer-cap .muted', /^14 нояб\. 2023 г\., 22:15 · [\d,]+\u00a0КБ · 2 из 3$/);
  await t.until(() => document.querySelector('.modal .viewer-img').naturalWidth === 640, 'the full picture');
  await t.snap('viewer');
  await page.keyboard.press('ArrowRight');
  await t.text('.modal .viewer-cap b', 'sa-mp-001.jpg');
  await page.keyboard.press('ArrowRight');
  await t.text('.modal .viewer-cap b', 'sa-mp-003.jpg');
  await page.keyboard.press('ArrowLeft');
  await t.text('.modal .viewer-cap b', 'sa-mp-001.jpg');

  // The armed button disarms itself after 3.5 s of the page's time: held still while the test clicks, so
  // that a slow machine's two clicks still make one delete.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const del = page.locator('.modal .btn.danger');
  await del.click();
  await t.text('.modal .btn.danger', 'Точно удалить?');
  await t.snap('viewer-armed');
  // Another shot disarms it.
  await page.keyboard.press('ArrowLeft');
  await t.text('.modal .btn.danger', 'Удалить');
  await page.keyboard.press('ArrowRight');
  assert.equal(t.actions.filter(([a]) => a === 'shot_delete').length, 0);
  await del.click();
  await del.click();
  await t.text('.toast:last-child', 'Снимок удалён');
  await t.text('#shots-count', '2 снимка');
  // It was the last: the viewer moves to the new last one.
  await t.text('.modal .viewer-cap b', 'sa-mp-002.jpg');
  await t.text('.modal .viewer-cap .muted', /2 из 2$/);
  await assert.rejects(fs.stat(path.join(screens, 'sa-mp-001.jpg')));
  for (let i = 0; i < 2; i++) {
    await del.click();
    await del.click();
    await t.text('#shots-count', i === 0 ? '1 снимок' : '');
  }
  await page.clock.resume();
  await page.waitForSelector('#modal-layer', { state: 'hidden' });
  await t.text('#shots-grid', 'Снимков пока нетНажмите F8 в игре — снимок сохранится и появится здесь.');
  await t.snap('shots-empty');
  await page.click('#shots-reload');
  await t.text('.toast:last-child', 'Снимков пока нет');
  await page.click('#shots-folder');
  assert.deepEqual(await world.waitOpened(1), [screens]);
}, { gameSide: true, world: threeShots });

test('an armed delete in the viewer disarms itself after three and a half seconds', async (t) => {
  const { page } = t;
  await page.clock.install();
  await t.open();
  await page.click('[data-tab="shots"]');
  await t.text('#shots-count', '3 снимка');
  await page.click('.shot >> nth=0');
  await t.text('.modal .viewer-cap b', 'sa-mp-003.jpg');
  // From here the page's time moves only when the test moves it.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const del = page.locator('.modal .btn.danger');
  await del.click();
  await t.text('.modal .btn.danger', 'Точно удалить?');
  await page.clock.runFor(3400);
  assert.equal(await del.textContent(), 'Точно удалить?');
  await page.clock.runFor(200);
  await t.text('.modal .btn.danger', 'Удалить');
  // The next click arms it again instead of deleting.
  await del.click();
  await t.text('.modal .btn.danger', 'Точно удалить?');
  assert.equal(t.actions.filter(([a]) => a === 'shot_delete').length, 0);
}, { gameSide: true, world: threeShots });

test('the game settings card changes the SA-MP client\'s file', async (t) => {
  const { page, world } = t;
  const cfg = path.join(world.userFiles, 'SAMP', 'sa-mp.cfg');
  await t.open();
  await page.click('[data-tab="settings"]');
  await t.until(() => !document.getElementById('gcfg-card').hidden, 'the card');
  await t.text('#gcfg-note', 'Применяются при следующем запуске игры');
  assert.deepEqual(await page.locator('.gopt-label').allTextContents(), ['Ограничение кадров', 'Строк в чате', 'Время в чате',
    'Несколько ядер процессора', 'Не поворачивать голову', 'Скрыть сообщения о музыке']);
  assert.equal(await page.locator('[data-gcfg="fpslimit"]').inputValue(), '75');
  await page.locator('#gcfg-card').scrollIntoViewIfNeeded();
  await t.snap('game-settings');
  await page.click('[data-gswitch="timestamp"]');
  await t.until(() => document.querySelector('[data-gswitch="timestamp"]').classList.contains('on'), 'the switch on');
  assert.match(await fs.readFile(cfg, 'utf8'), /^timestamp=1$/m);
  await page.click('[data-gswitch="multicore"]');
  await t.until(() => !document.querySelector('[data-gswitch="multicore"]').classList.contains('on'), 'the switch off');
  assert.match(await fs.readFile(cfg, 'utf8'), /^multicore=0$/m);
  // A slider sends when released; its number follows while it moves.
  const slider = page.locator('[data-gcfg="fpslimit"]');
  await slider.focus();
  await page.keyboard.press('ArrowRight');
  const end = Date.now() + 5000;
  while (!/^fpslimit=76$/m.test(await fs.readFile(cfg, 'utf8')) && Date.now() < end) await page.waitForTimeout(20);
  assert.match(await fs.readFile(cfg, 'utf8'), /^fpslimit=76$/m);
  await t.text('.slider-num >> nth=0', '76');
  assert.match(await fs.readFile(cfg, 'utf8'), /^; мой комментарий$/m, 'other lines stay');
}, {
  gameSide: true,
  world: {
    userFiles: async (dir) => {
      await fs.mkdir(path.join(dir, 'SAMP'), { recursive: true });
      await fs.writeFile(path.join(dir, 'SAMP', 'sa-mp.cfg'), 'fpslimit=75\n; мой комментарий\nmulticore=1\n');
    },
  },
});

test('without the client\'s settings file the card waits for the first game', async (t) => {
  const { page } = t;
  await t.open();
  await page.click('[data-tab="settings"]');
  await t.until(() => !document.getElementById('gcfg-card').hidden, 'the card');
  await t.text('#gcfg-note', 'Станут доступны после первого запуска игры');
  assert.ok(await page.locator('#gcfg').evaluate((e) => e.classList.contains('dim')));
  await page.locator('#gcfg-card').scrollIntoViewIfNeeded();
  await t.snap('game-settings-no-file');
}, { gameSide: true });

// A server's rules come from the server: a value may be one long word, a name longer than any label.
const longValue = 'https://forum.zarvek.example/' + 'threadaboutthenewcitywithoutanybreak'.repeat(5);
const longName = 'server_description_for_every_player_of_zarvek_role_play';

test('one long rule keeps both columns of the details window inside it', async (t) => {
  const { page } = t;
  await t.open();
  await t.text('.srv >> nth=0 >> .srv-status', 'Zarvek RP | Основной сервер');
  await page.click('#srv-more');
  await t.text('.modal .sd-col h4 .muted', '3 в сети');
  const kv = page.locator('.modal .rules .kv');
  await t.until(() => document.querySelectorAll('.modal .rules .kv').length === 4, 'the rules');
  assert.equal(await kv.nth(1).locator('b').textContent(), longValue);
  assert.equal(await kv.nth(1).locator('b').getAttribute('title'), longValue);
  assert.equal(await kv.nth(2).locator('span').getAttribute('title'), longName);
  const layout = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const modal = document.querySelector('.modal');
    const m = box(modal);
    const cols = [...modal.querySelectorAll('.sd-col')].map((c) => {
      const r = box(c);
      const parts = [...c.querySelectorAll('.kv > *')].map(box);
      return { left: r.left, right: r.right, width: r.width, partsInside: parts.every((p) => p.left >= r.left - 0.5 && p.right <= r.right + 0.5) };
    });
    return { left: m.left, right: m.right, scrolls: modal.scrollWidth > modal.clientWidth, cols };
  });
  assert.equal(layout.cols.length, 2);
  assert.equal(layout.scrolls, false, 'the dialog scrolls sideways');
  for (const [i, c] of layout.cols.entries()) {
    assert.ok(c.left >= layout.left && c.right <= layout.right, `column ${i} leaves the dialog: ${JSON.stringify(c)} in ${layout.left}..${layout.right}`);
    assert.ok(c.partsInside, `a row of column ${i} leaves it`);
  }
  // Two columns of one width, whatever the rules hold.
  assert.ok(Math.abs(layout.cols[0].width - layout.cols[1].width) < 1, JSON.stringify(layout.cols));
  // The long value wraps within its column, three lines at most.
  const lines = await kv.nth(1).locator('b').evaluate((b) => Math.round(b.getBoundingClientRect().height / parseFloat(getComputedStyle(b).lineHeight)));
  assert.ok(lines >= 2 && lines <= 3, lines + ' lines');
  // Beside it, a short name keeps all its letters; the long name is cut to half the row.
  const cut = (span) => span.evaluate((e) => e.scrollWidth > e.clientWidth);
  assert.equal(await kv.nth(1).locator('span').textContent(), 'Сайт');
  assert.equal(await cut(kv.nth(1).locator('span')), false);
  assert.equal(await cut(kv.nth(2).locator('span')), true);
  await t.snap('server-details-long-rule');
}, {
  gameSide: true,
  world: {
    samp: [{
      ...mainServer,
      rules: [{ name: 'version', value: '0.3.7-R2' }, { name: 'weburl', value: longValue }, { name: longName, value: 'Добро пожаловать' }],
    }],
  },
});

// Any page the user has open may point an image at the loopback API; whether it loads must not tell that
// page which screenshots exist. The launcher page's own thumbnails and pictures still load.
test('another site cannot probe the screenshots, the page itself sees them', async (t) => {
  const { page, world } = t;
  const probe = (base, names) => page.evaluate(([b, list]) => Promise.all(list.map((name) => new Promise((done) => {
    const img = new Image();
    img.onload = () => done(name + ': loaded');
    img.onerror = () => done(name + ': failed');
    img.src = b + 'api/shot?' + new URLSearchParams({ name, full: '1' });
  }))), [base, names]);
  const names = ['sa-mp-001.jpg', 'missing.jpg'];

  // A page of another port of the same host (the project's site), and the same page under the other
  // loopback name, which makes it another site altogether.
  for (const elsewhere of [world.site, world.site.replace('127.0.0.1', 'localhost')]) {
    await page.goto(elsewhere);
    assert.equal(new URL(page.url()).origin, new URL(elsewhere).origin);
    assert.deepEqual(await probe(world.url, names), ['sa-mp-001.jpg: failed', 'missing.jpg: failed'], elsewhere);
  }

  await t.open();
  assert.deepEqual(await probe(world.url, names), ['sa-mp-001.jpg: loaded', 'missing.jpg: failed']);
  await page.click('[data-tab="shots"]');
  await t.text('#shots-count', '3 снимка');
  await t.until(() => [...document.querySelectorAll('.shot img')].every((i) => i.classList.contains('loaded')), 'the thumbnails');
  await t.snap('shots-own-page');
}, { gameSide: true, world: threeShots });

test('the viewer opens a shot in the program this system has for pictures', async (t) => {
  const { page } = t;
  await t.open();
  await page.click('[data-tab="shots"]');
  await t.text('#shots-count', '3 снимка');
  await page.click('.shot >> nth=0');
  await t.text('.modal .viewer-cap b', 'sa-mp-003.jpg');
  await t.text('.modal .modal-btns .btn >> nth=0', 'Открыть в просмотрщике');
  await t.snap('viewer-linux-words');
}, { gameSide: true, world: threeShots });

// An empty player list says "fewer than a hundred" only when the server has a hundred or more; below that
// the server simply did not send the list.
test('an empty player list is explained by the number of players', async (t) => {
  const { page } = t;
  await t.open();
  await t.text('.srv >> nth=0 >> .srv-status', 'Небольшой сервер');
  await page.locator('.srv').nth(0).dblclick();
  await t.text('.modal .sd-col h4 .muted', '12 в сети');
  await t.text('.modal .players', 'Сервер не прислал список игроков — попробуйте обновить. Сейчас в сети 12.');
  await t.snap('players-not-sent');
  await page.keyboard.press('Escape');
  await page.locator('.srv').nth(1).dblclick();
  await t.text('.modal .sd-col h4 .muted', '150 в сети');
  await t.text('.modal .players', 'Сервер показывает список, только пока игроков меньше ста. Сейчас в сети 150.');
  await t.snap('players-hundred-or-more');
}, {
  gameSide: true,
  world: {
    samp: [
      { ...mainServer, hostname: 'Небольшой сервер', online: 12, players: [] },
      { ...mainServer, hostname: 'Большой сервер', online: 150, players: [] },
    ],
  },
});
