// The frame and the pages that need only the launcher core: formats, chrome, nick, news, settings,
// the launcher-update and what's-new windows, the keyboard.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

const test = globalThis.zarvekTest;
const NB = '\u00a0';

test('display formats', async (t) => {
  await t.open();
  const cases = [
    ['size', [0], '0' + NB + 'Б'],
    ['size', [1023], '1023' + NB + 'Б'],
    ['size', [1024], '1,0' + NB + 'КБ'],
    ['size', [1536], '1,5' + NB + 'КБ'],
    ['size', [1048575], '1024' + NB + 'КБ'],
    ['size', [157286400], '150' + NB + 'МБ'],
    ['size', [5368709120], '5,0' + NB + 'ГБ'],
    ['size', [1.5 * 2 ** 40], '1,5' + NB + 'ТБ'],
    ['size', [2 ** 51], '2048' + NB + 'ТБ'],
    ['size', [3000 * 1024], '2,9' + NB + 'МБ'],
    ['size', ['много'], '0' + NB + 'Б'],
    ['size', [null], '0' + NB + 'Б'],
    ['count', [0], '0'],
    ['count', [999], '999'],
    ['count', [1234567], '1' + NB + '234' + NB + '567'],
    ['plural', [1, 'запись', 'записи', 'записей'], 'запись'],
    ['plural', [3, 'запись', 'записи', 'записей'], 'записи'],
    ['plural', [11, 'запись', 'записи', 'записей'], 'записей'],
    ['plural', [21, 'запись', 'записи', 'записей'], 'запись'],
    ['plural', [22, 'запись', 'записи', 'записей'], 'записи'],
    ['plural', [25, 'запись', 'записи', 'записей'], 'записей'],
    ['plural', [0, 'запись', 'записи', 'записей'], 'записей'],
    ['plural', [112, 'запись', 'записи', 'записей'], 'записей'],
    ['plural', [104, 'запись', 'записи', 'записей'], 'записи'],
    ['plural', [-1, 'запись', 'записи', 'записей'], 'запись'],
    ['remaining', [undefined], ''],
    ['remaining', [-1], ''],
    ['remaining', [0], 'осталось меньше минуты'],
    ['remaining', [59], 'осталось меньше минуты'],
    ['remaining', [90], 'осталось 2' + NB + 'мин'],
    ['remaining', [3599], 'осталось 1' + NB + 'ч 0' + NB + 'мин'],
    ['remaining', [9000], 'осталось 2' + NB + 'ч 30' + NB + 'мин'],
    ['playTime', [0], '0' + NB + 'мин'],
    ['playTime', [59], '0' + NB + 'мин'],
    ['playTime', [3600], '1' + NB + 'ч 0' + NB + 'мин'],
    ['playTime', [9000], '2' + NB + 'ч 30' + NB + 'мин'],
    ['ping', [0], '<1' + NB + 'мс'],
    ['ping', [0.4], '<1' + NB + 'мс'],
    ['ping', [45], '45' + NB + 'мс'],
    ['shotTime', [1700000000], '14 нояб. 2023 г., 22:13'],
  ];
  const got = await t.page.evaluate((cs) => cs.map(([f, a]) => window.zarvekFormats[f](...a)), cases);
  const wrong = cases.map((c, i) => [c, got[i]]).filter(([c, g]) => g !== c[2]);
  assert.deepEqual(wrong.map(([c, g]) => `${c[0]}(${c[1].join(', ')}) = ${JSON.stringify(g)}, expected ${JSON.stringify(c[2])}`), []);
});

for (const [project, first, second] of [
  ['ZARVEKRP', 'ZARVEKRP', ''],
  ['Zarvek Role Play', 'Zarvek Role', 'Play'],
]) {
  test(`the project name ${project} fills the brand and the title`, async (t) => {
    await t.open();
    await t.text('#brand-first', first);
    assert.equal(await t.page.locator('#brand-second').textContent(), second);
    assert.equal(await t.page.locator('#title-first').textContent(), first);
    assert.equal(await t.page.locator('#title-second').textContent(), second);
    assert.equal(await t.page.title(), project);
  }, { world: { config: { project } } });
}

test('the boot phase shows before the site answers', async (t) => {
  await t.open();
  await t.text('#conn-text', 'Подключение…');
  await t.until(() => document.getElementById('servers').textContent === 'Загружаем список серверов…', 'the empty list');
  assert.equal(await t.page.locator('#dock-title').textContent(), 'Подключение…');
  assert.equal(await t.page.locator('#dock-sub').textContent(), 'Получаем сведения с сайта проекта');
  assert.equal(await t.page.locator('#main-label').textContent(), 'Загрузка');
  assert.ok(await t.page.locator('#main-btn').isDisabled());
  await t.snap('boot');
}, { world: { rules: { '/launcher/config.json': { kind: 'no_answer' } } } });

test('the chrome: rail of links, server rows, banner and the connection indicator', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#conn-text', 'На связи');
  await t.until(() => document.querySelectorAll('.srv').length === 3, 'three rows');
  assert.deepEqual(await page.locator('#rail > *').evaluateAll((n) => n.map((x) => x.dataset.link || x.className)),
    ['site', 'forum', 'rail-sep', 'vk', 'telegram', 'youtube']);
  await page.hover('[data-link="forum"]');
  await t.text('[data-link="forum"] .tip', 'Форум');
  await t.snap('rail-tooltip');
  await page.click('[data-link="site"]');
  assert.deepEqual(await world.waitOpened(1), [world.site]);

  // The banner carries the announcement and shortens the server list.
  await t.text('#banner-text', 'Сегодня в 20:00 — открытие нового сервера! Приходите всем городом.');
  assert.ok(await page.locator('#servers').evaluate((e) => e.classList.contains('short')));
  assert.equal(await page.locator('#banner-icon').getAttribute('href'), '#i-horn');

  // A long name is cut with an ellipsis rather than pushing the row apart.
  const name = page.locator('.srv-name').nth(1);
  assert.ok(await name.evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow === 'ellipsis'));
  // The soon row is no button and has no key.
  const soon = page.locator('.srv.soon');
  assert.equal(await soon.evaluate((e) => e.tagName + ':' + (e.dataset.key || '')), 'DIV:');
  await t.text('.srv.soon .srv-off', 'скоро');
  await soon.dblclick();
  assert.ok(await page.locator('#modal-layer').isHidden());

  assert.ok(await page.locator('.srv').first().evaluate((e) => e.classList.contains('sel')));
  assert.ok(await page.locator('#srv-more').isEnabled());
  await page.click('.srv >> nth=1');
  await world.until((s) => s.servers[1].selected, 'the second server selected');
  await t.until(() => document.querySelectorAll('.srv')[1].classList.contains('sel'), 'the outline moved');
  assert.deepEqual(t.actions.filter(([a]) => a === 'set').map(([, p]) => [p.k, p.v]), [['server', '127.0.0.1:11']]);
  await t.snap('home-banner');
}, { world: { config: { announcement: 'Сегодня в 20:00 — открытие нового сервера! Приходите всем городом.' } } });

test('maintenance turns the banner red', async (t) => {
  await t.open();
  await t.text('#banner-text', 'Технические работы до 18:00 по Москве.');
  assert.equal(await t.page.locator('#banner-icon').getAttribute('href'), '#i-wrench');
  assert.ok(await t.page.locator('#banner').evaluate((e) => e.classList.contains('red')));
  await t.snap('maintenance');
}, { world: { config: { maintenance: 'Технические работы до 18:00 по Москве.', announcement: 'Не видно' } } });

test('the smallest window keeps every region inside it', async (t) => {
  const { page } = t;
  await t.open();
  await t.until(() => document.querySelectorAll('.srv').length === 3, 'the rows');
  await t.text('#banner-text', /открытие/);
  // Nothing of the home column may leave the stage or hide behind the dock.
  const overflow = await page.evaluate(() => {
    const stage = document.querySelector('.stage').getBoundingClientRect();
    const bad = [];
    for (const e of document.querySelectorAll('.home-col > *, .news-pill')) {
      const r = e.getBoundingClientRect();
      if (r.height && (r.bottom > stage.bottom + 0.5 || r.right > stage.right + 0.5)) bad.push(e.className);
    }
    return bad;
  });
  assert.deepEqual(overflow, []);
  await t.snap('home-980x620');
  for (const tab of ['news', 'settings']) {
    await page.click(`[data-tab="${tab}"]`);
    await t.snap(tab + '-980x620');
  }
  await page.click('[data-tab="home"]');
  await page.click('#main-btn');
  await page.waitForSelector('.modal[data-kind="dir"]');
  await t.snap('folder-window-980x620');
}, {
  viewport: { width: 980, height: 620 },
  world: {
    config: (site, base) => ({
      ...base,
      announcement: 'Сегодня в 20:00 — открытие нового сервера! Приходите всем городом, будет жарко и весело до самого утра.',
      news: [{ title: 'Большое обновление города: новые дома, работы и машины для всех жителей штата', text: 'Текст', date: '12 мая' }],
    }),
  },
});

test('a nickname is refused, then accepted', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.text('#nick-hint', 'Латиницей, в формате Имя_Фамилия — например, Ivan_Zarvekov');
  assert.equal(await page.locator('#nick').getAttribute('placeholder'), 'Имя_Фамилия');
  // Unsent typing carries no error: looked at in the same task as the keystroke, before any save.
  const badWhileTyping = await page.evaluate(() => {
    const field = document.getElementById('nick');
    field.focus();
    field.value = 'ivan';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return document.getElementById('nick-box').classList.contains('bad');
  });
  assert.equal(badWhileTyping, false);
  await world.until((s) => s.nick === 'ivan', 'the saved nick');
  await t.text('#nick-hint', 'Ник в формате Имя_Фамилия латиницей, например Ivan_Zarvekov');
  assert.ok(await page.locator('#nick-box').evaluate((e) => e.classList.contains('bad')));
  assert.ok(await page.locator('#nick-ok').isHidden());
  await t.snap('nick-refused');
  await page.fill('#nick', '  Ivan_Zarvekov ');
  await t.until(() => !document.getElementById('nick-ok').hidden, 'the green word');
  assert.equal((await world.state()).nick, 'Ivan_Zarvekov');
  assert.ok(!(await page.locator('#nick-box').evaluate((e) => e.classList.contains('bad'))));
  await t.text('#nick-ok', 'подходит');
  await t.snap('nick-accepted');
  // One silent save per pause in typing, none per keystroke.
  const saves = t.actions.filter(([a, p]) => a === 'set' && p.k === 'nick').map(([, p]) => p.v);
  assert.deepEqual(saves, ['ivan', 'Ivan_Zarvekov']);
});

test('a nickname being saved is not taken back by a state document older than the save', async (t) => {
  const { page, world } = t;
  await t.open();
  // The save is held until two polls have answered with the old, empty nickname.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route((u) => u.pathname === '/api/do' && u.searchParams.get('a') === 'set' &&
    u.searchParams.get('k') === 'nick', async (route) => {
    await held;
    await route.continue();
  });
  await page.fill('#nick', 'Ivan_Zarvekov');
  await page.click('[data-tab="settings"]');
  const polls = () => t.requests.filter((u) => u.startsWith('/api/state')).length;
  const before = polls();
  const end = Date.now() + 15000;
  while (polls() < before + 2 && Date.now() < end) await page.waitForTimeout(20);
  assert.ok(polls() >= before + 2, 'two polls answered while the save was held');
  assert.equal(await page.locator('#nick').inputValue(), 'Ivan_Zarvekov');
  release();
  await world.until((s) => s.nick === 'Ivan_Zarvekov', 'the saved nick');
  await page.click('[data-tab="home"]');
  assert.equal(await page.locator('#nick').inputValue(), 'Ivan_Zarvekov');
});

test('recent nicknames fill the field; the free form has its own hint', async (t) => {
  const { page, world } = t;
  await t.open();
  await t.until(() => document.querySelectorAll('#nick-hint .recent').length === 3, 'three recent nicks');
  assert.equal(await page.locator('#nick').inputValue(), 'Ivan_Zarvekov');
  assert.deepEqual(await page.locator('#nick-hint .recent').allTextContents(), ['Petr', 'Anna_Smirnova', 'Boris']);
  assert.equal(await page.locator('#nick').getAttribute('placeholder'), 'Ваш ник');
  await page.click('#nick-hint .recent >> text=Anna_Smirnova');
  await world.until((s) => s.nick === 'Anna_Smirnova', 'the chosen nick saved');
  await page.fill('#nick', '');
  await world.until((s) => s.nick === '', 'the empty nick saved');
  await page.click('#nick-hint .recent >> nth=0');
  await page.fill('#nick', '');
  await page.locator('#nick').blur();
  await t.text('#nick-hint', /^Недавние:/);
  await t.snap('recent-nicks');
}, {
  world: {
    config: { nick_rp: false },
    settings: { nick: 'Ivan_Zarvekov', nicks: ['Ivan_Zarvekov', 'Petr', 'Anna_Smirnova', 'Boris', 'Extra_Fifth'] },
  },
});

test('news cards and the reading window', async (t) => {
  const { page, world } = t;
  const pics = path.join(world.dir, 'site', 'launcher', 'pics');
  await fs.mkdir(pics, { recursive: true });
  await fs.writeFile(path.join(pics, 'one.webp'), Buffer.from(await (await fetch(world.url + 'img/hero.webp')).arrayBuffer()));
  await t.open();
  await t.text('#news-pill-title', 'Открытие второго сервера');
  await t.snap('home-news-pill');
  await page.click('#news-pill');
  await t.text('#news-count', '4 записи');
  assert.equal(await page.locator('.news-card').count(), 4);
  await t.until(() => document.querySelector('.news-card .pic.loaded'), 'the first picture');
  // The picture that fails goes; the placeholder stays.
  await t.until(() => document.querySelectorAll('.news-card')[1].querySelectorAll('.pic').length === 0, 'the broken picture removed');
  assert.equal(await page.locator('.news-card >> nth=1').locator('.ph').count(), 1);
  assert.equal(await page.locator('.news-card .news-title >> nth=2').textContent(), 'Без названия');
  const long = page.locator('.news-card .news-title >> nth=3');
  assert.ok(await long.evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow === 'ellipsis'));
  await t.snap('news');

  await page.click('.news-card >> nth=0');
  await t.text('.modal .modal-title', 'Открытие второго сервера');
  await t.text('.modal .read-text', 'Второй сервер открывается в пятницу.\nПриходите!');
  assert.equal(await page.locator('.modal .btn.primary').textContent(), 'Открыть на сайте');
  await t.until(() => document.querySelector('.modal .read-pic .pic'), 'the picture');
  await t.snap('news-reading');
  await page.click('.modal .btn.primary');
  assert.deepEqual(await world.waitOpened(1), [world.site + 'news/1']);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#modal-layer', { state: 'hidden' });

  // Without an address "Закрыть" is the primary button; a press on the overlay closes.
  await page.click('.news-card >> nth=2');
  assert.equal(await page.locator('.modal .btn.primary').textContent(), 'Закрыть');
  assert.equal(await page.locator('.modal .read-pic').count(), 0);
  await page.mouse.click(5, 5);
  await page.waitForSelector('#modal-layer', { state: 'hidden' });
}, {
  world: {
    config: (site, base) => ({
      ...base,
      news: [
        { title: 'Открытие второго сервера', text: 'Второй сервер открывается в пятницу.\nПриходите!', date: '12 мая', tag: 'Событие', image: 'pics/one.webp', url: site + 'news/1' },
        { title: 'Обновление 2.4', text: 'Новые машины и дома. '.repeat(30), date: '9 мая', image: 'pics/missing.webp' },
        { title: '', text: 'Короткая заметка без заголовка.', date: '1 мая' },
        { title: 'Очень длинный заголовок новости, который никак не помещается в одну строку карточки', text: 'Текст', date: '28 апреля', tag: 'Гайд' },
      ],
    }),
  },
});

test('no news shows the empty state', async (t) => {
  await t.open();
  await t.page.click('[data-tab="news"]');
  await t.text('#news-grid', 'Новостей пока нет');
  assert.equal(await t.page.locator('#news-count').textContent(), '');
  assert.ok(await t.page.locator('#news-pill').isHidden());
  await t.snap('news-empty');
});

test('each settings control changes the settings in the next state document', async (t) => {
  const { page, world } = t;
  await t.open();
  await page.click('[data-tab="settings"]');
  await t.text('#set-version', 'Версия лаунчера 1.1.0 · обновлений нет');
  await t.text('#stat-time', '2' + NB + 'ч 30' + NB + 'мин');
  await t.text('#stat-launches', '12');
  // The stored limit that is no option gets its own, selected.
  assert.equal(await page.locator('#set-speed').inputValue(), '3000');
  assert.equal(await page.locator('#set-speed option:checked').textContent(), '2,9' + NB + 'МБ/с');
  await t.snap('settings');
  // Each control, the settings it must lead to, and how the page shows them back.
  const controls = [
    ['speed', () => page.selectOption('#set-speed', '2048'), (s) => s.speed_limit === 2048,
      () => document.getElementById('set-speed').value === '2048'],
    ['threads', () => page.click('.seg[data-seg="threads"] [data-v="8"]'), (s) => s.threads === 8,
      () => document.querySelector('.seg[data-seg="threads"] .on').dataset.v === '8'],
    ['after launch', () => page.click('.seg[data-seg="after_launch"] [data-v="stay"]'), (s) => s.after_launch === 'stay',
      () => document.querySelector('.seg[data-seg="after_launch"] .on').dataset.v === 'stay'],
    ['auto update off', () => page.click('#set-auto'), (s) => s.auto_update === false,
      () => !document.getElementById('set-auto').classList.contains('on')],
    ['auto update on', () => page.click('#set-auto'), (s) => s.auto_update === true,
      () => document.getElementById('set-auto').classList.contains('on')],
  ];
  for (const [name, change, holds, shown] of controls) {
    await change();
    await world.until((s) => holds(s.settings), name);
    await t.until(shown, name + ' shown');
  }
  assert.equal(await page.locator('.seg[data-seg="after_launch"] .on').textContent(), 'Оставить открытым');
  assert.equal(await page.locator('#set-speed option').count(), 7);
  for (const [accent, a] of [['cyan', '18, 178, 196'], ['violet', '124, 92, 255'], ['green', '30, 184, 118'],
    ['amber', '238, 146, 28'], ['rose', '238, 68, 110'], ['blue', '31, 143, 255']]) {
    await page.click(`.swatch[data-accent="${accent}"]`);
    await world.until((s) => s.settings.accent === accent, accent);
    await t.until((v) => document.getElementById('app').dataset.accent === v, accent, 15000, accent);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).getPropertyValue('--a').trim()), a);
    assert.ok(await page.locator(`.swatch[data-accent="${accent}"]`).evaluate((e) => e.classList.contains('on')));
    await page.click('[data-tab="home"]');
    await t.snap('accent-' + accent);
    await page.click('[data-tab="settings"]');
  }
  // The game card before an installation: folder buttons wait for a folder.
  await t.text('#set-dir', 'Игра ещё не установлена');
  assert.ok(await page.locator('#set-open').isDisabled());
  assert.ok(await page.locator('#set-remove').isDisabled());
  assert.ok(await page.locator('#set-move').isEnabled());
  await t.text('#set-facts', 'На сайте версия 1.0.0 · Размер 2,2' + NB + 'МБ · Файлов 4');
}, { world: { settings: { speed_limit: 3000, play_seconds: 9000, launches: 12 } } });

test('an installed game can be verified and removed from the settings page', async (t) => {
  const { page, world } = t;
  await t.open();
  await page.click('#main-btn');
  await t.text('#dock-title', 'Игра готова к запуску');
  await page.click('[data-tab="settings"]');
  await t.text('#set-facts', 'Установлена версия 1.0.0 · На сайте версия 1.0.0 · Размер 2,2' + NB + 'МБ · Файлов 4');
  assert.equal(await page.locator('#set-dir').textContent(), world.gameDir);
  await t.until(() => !document.getElementById('set-verify').disabled, 'verify enabled');
  await page.click('#set-verify');
  await t.text('.modal .modal-title', 'Проверить файлы игры?');
  assert.equal(await page.locator('.modal .btn.primary').textContent(), 'Проверить');
  await t.snap('verify-confirmation');
  await page.click('.modal .btn.primary');
  await t.text('.toast', 'Проверка завершена: все файлы в порядке');
  await page.click('#set-remove');
  await t.text('.modal .modal-text', `Лаунчер удалит файлы сборки из папки ${world.gameDir}. Файлы, которые вы положили туда сами, останутся. Игру можно будет установить заново.`);
  await t.snap('remove-confirmation');
  await page.click('.modal .btn.danger');
  await t.text('.toast:last-child', 'Игра удалена (файлов: 4)');
  await t.text('#set-dir', 'Игра ещё не установлена');
  await page.click('#set-move');
  await page.waitForSelector('.modal[data-kind="dir"]');
  await t.text('.modal .modal-title', 'Куда установить игру?');
}, { world: { settings: { game_dir: '__GAME__' } } });

test('a folder typed while the window still inspects its first one is the one inspected', async (t) => {
  const { page } = t;
  await t.open();
  // The first inspection's answer is held until the player has typed another folder.
  let release;
  const held = new Promise((r) => { release = r; });
  let first = true;
  await page.route((u) => u.pathname === '/api/do' && u.searchParams.get('a') === 'inspect_dir', async (route) => {
    if (first) {
      first = false;
      await held;
    }
    await route.continue();
  });
  await t.text('#dock-title', 'Игра не установлена');
  await page.click('#main-btn');
  await t.text('.modal .modal-title', 'Куда установить игру?');
  const typed = path.join(t.world.dir, 'Игры');
  await page.locator('.modal .path').fill(typed);
  const answered = page.waitForResponse((r) => new URL(r.url()).searchParams.get('a') === 'inspect_dir');
  release();
  await answered;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.locator('.modal .path').inputValue(), typed);
  await page.locator('.modal .path').press('Enter');
  await t.text('.modal .note.gold', /^В пути есть русские буквы/);
  assert.equal(await page.locator('.modal .path').inputValue(), typed);
});

test('the folder window in move mode starts from the game folder', async (t) => {
  const { page, world } = t;
  await t.open();
  await page.click('#main-btn');
  await t.text('#dock-title', 'Игра готова к запуску');
  await page.click('[data-tab="settings"]');
  await page.click('#set-move');
  await t.text('.modal .modal-title', 'Папка игры');
  await t.until((p) => document.querySelector('.modal .path').value === p, 'the game folder', 15000, world.gameDir);
  assert.equal(await page.locator('.modal .btn.primary').textContent(), 'Выбрать эту папку');
  const field = page.locator('.modal .path');
  await field.fill('games');
  await field.press('Enter');
  // The Linux launcher gives a Linux example.
  await t.text('.modal .note.red', 'Укажите полный путь к папке, например /home/user/Games/ZARVEK PROJECT');
  assert.ok(await page.locator('.modal .btn.primary').isDisabled());
  await t.snap('folder-window-error');
  await page.click('.modal .btn:has-text("Обзор…")');
  await t.text('.toast:last-child', /\S/);
  const moved = path.join(world.dir, 'moved');
  await field.fill(moved);
  await field.press('Enter');
  await t.until(() => !document.querySelector('.modal .btn.primary').disabled, 'the folder passes');
  await page.click('.modal .btn.primary');
  await world.until((s) => s.game.dir === moved, 'the moved folder');
}, { world: { settings: { game_dir: '__GAME__' } } });

test('a required launcher update cannot be put off', async (t) => {
  const { page } = t;
  await t.open();
  await page.waitForSelector('.modal[data-kind="update"]');
  await t.text('.modal .modal-title', 'Новая версия лаунчера — 1.2.0');
  await t.text('.modal .modal-text', 'Это обязательное обновление: без него играть не получится. Оно займёт меньше минуты.');
  await t.text('.modal .notes-box', 'Исправлен запуск игры.\nБыстрее загрузка.');
  assert.deepEqual(await page.locator('.modal .btn').allTextContents(), ['Обновить']);
  await t.snap('update-required');
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  await page.waitForTimeout(450);
  assert.ok(await page.locator('.modal[data-kind="update"]').isVisible());
  // The window stands over everything; the settings page under it knows the offer.
  await t.text('#set-version', 'Версия лаунчера 1.1.0 · доступна 1.2.0');
}, { world: { offerUpdate: { version: '1.2.0', required: true, notes: 'Исправлен запуск игры.\nБыстрее загрузка.' } } });

test('an optional launcher update can wait until asked again', async (t) => {
  const { page } = t;
  await t.open();
  await page.waitForSelector('.modal[data-kind="update"]');
  await t.text('.modal .modal-text', 'Обновление займёт меньше минуты. Лаунчер перезапустится сам.');
  assert.deepEqual(await page.locator('.modal .btn').allTextContents(), ['Позже', 'Обновить']);
  await t.snap('update-optional');
  await page.click('.modal .btn:has-text("Позже")');
  await page.waitForSelector('#modal-layer', { state: 'hidden' });
  // A few polls later it is still away.
  await page.waitForTimeout(900);
  assert.ok(await page.locator('#modal-layer').isHidden());
  await page.click('[data-tab="settings"]');
  await page.click('#set-check');
  await t.text('.toast:last-child', 'Проверяем обновления…');
  await page.waitForSelector('.modal[data-kind="update"]');
}, { world: { offerUpdate: { version: '1.2.0', notes: 'Мелкие исправления.' } } });

test('a launcher update shows its download, replaces the launcher and the new one takes over', async (t) => {
  const { page, world } = t;
  await t.open();
  await page.waitForSelector('.modal[data-kind="update"]');
  await page.click('.modal .btn:has-text("Обновить")');
  // The new build stalls after its first megabyte until the test lets it go.
  await t.text('.modal .modal-text', 'Скачиваем обновление. Лаунчер перезапустится сам.');
  await t.text('.modal .upd-count', /^1,0\u00a0МБ из [\d,]+\u00a0МБ$/);
  assert.equal(await page.locator('.modal .btn').count(), 0);
  const width = await page.locator('.modal .bar i').evaluate((e) => parseFloat(e.style.width));
  assert.ok(width > 0 && width < 100, 'the bar shows a part: ' + width);
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('.modal[data-kind="update"]').isVisible());
  await t.snap('update-busy');
  world.releaseStalls();
  // The old launcher ends; the new copy, started by it, answers on the same address.
  const state = async () => page.evaluate(() => fetch('/api/state', { cache: 'no-store' }).then((r) => r.json()).catch(() => null));
  const end = Date.now() + 30000;
  let s = null;
  while (Date.now() < end && !(s && s.version === '1.2.0' && s.phase !== 'boot')) {
    s = await state();
    await page.waitForTimeout(100);
  }
  assert.equal(s && s.version, '1.2.0');
  // It is the same launcher: the same site and settings, the game still to be installed.
  assert.equal(s.phase, 'install');
  assert.equal((await world.startedByTheLauncher()).length, 1);
  assert.ok((await fs.readFile(world.exe)).equals(await fs.readFile(world.nextExe)), 'the new build stands under the name');
  await page.waitForSelector('.modal[data-kind="update"]', { state: 'detached' });
  await t.snap('update-done');
}, { world: { offerUpdate: { version: '1.2.0', notes: 'Мелкие исправления.' },
  rules: { '/launcher/ZarvekLauncher-next': { kind: 'stall', bytes: 1048576, times: 1 } } } });

test('the installed launcher offers its own removal, starts the uninstaller and closes', async (t) => {
  const { page, world } = t;
  await t.open();
  await page.click('[data-tab="settings"]');
  const remove = page.locator('#set-uninstall-self');
  await remove.waitFor({ state: 'visible' });
  await remove.scrollIntoViewIfNeeded();
  await t.snap('uninstall-self-offered');
  await remove.click();
  await t.text('.modal .modal-title', 'Удалить лаунчер?');
  await t.snap('uninstall-self-confirm');
  await page.click('.modal .btn:has-text("Продолжить")');
  // The launcher ends, and the copy it started is its own executable in uninstall mode.
  const serve = world.children[world.children.length - 1];
  if (serve.exitCode === null) await new Promise((r) => serve.once('exit', r));
  assert.equal(serve.exitCode, 0);
  const end = Date.now() + 10000;
  let started = [];
  while (Date.now() < end && !started.length) {
    started = await world.startedByTheLauncher();
    if (!started.length) await page.waitForTimeout(50);
  }
  assert.equal(started.length, 1);
  const args = (await fs.readFile(`/proc/${started[0]}/cmdline`, 'utf8')).split('\0').filter(Boolean);
  assert.deepEqual(args, [world.exe, '--uninstall']);
}, { world: { installed: true } });

test('a launcher that is not the installed copy offers no removal', async (t) => {
  const { page } = t;
  await t.open();
  await page.click('[data-tab="settings"]');
  await t.text('#set-version', /^Версия лаунчера 1\.1\.0/);
  assert.ok(await page.locator('#set-uninstall-self').isHidden());
});

test('a launcher update that failed offers another try and the site', async (t) => {
  const { page, world } = t;
  await t.open();
  await page.waitForSelector('.modal[data-kind="update"]');
  await t.text('.modal .note.gold', 'Автоматически обновиться не получилось. Попробуйте ещё раз или скачайте новый лаунчер с сайта проекта.');
  assert.deepEqual(await page.locator('.modal .btn').allTextContents(), ['Позже', 'Открыть сайт', 'Повторить']);
  await t.snap('update-failed');
  await page.click('.modal .btn:has-text("Открыть сайт")');
  assert.deepEqual(await world.waitOpened(1), [world.site]);
}, { world: { settings: { skip_update: '1.2.0' }, offerUpdate: { version: '1.2.0', notes: 'Мелкие исправления.' } } });

// The built-in block spells the version "1.1", the page's table "1.1.0": the same version.
for (const version of ['1.1.0', '1.1']) {
  test(`the what's-new window of ${version} shows once and is acknowledged`, async (t) => {
    const { page, world } = t;
    await t.open();
    await page.waitForSelector('.modal[data-kind="whatsnew"]');
    await t.text('.modal .modal-text', 'Лаунчер обновился. Вот что в нём появилось:');
    await t.text('.modal .chip', 'версия ' + version);
    assert.deepEqual(await page.locator('.wn-text b').allTextContents(),
      ['Установщик', 'Подробности о сервере', 'Скриншоты', 'Настройки игры', 'Новости внутри лаунчера', 'Цвет оформления']);
    await t.snap('whats-new');
    await page.click('.modal .btn:has-text("Отлично")');
    await world.until((s) => !s.whats_new, 'the acknowledgement');
    assert.deepEqual(t.actions.filter(([a]) => a === 'set').map(([, p]) => [p.k, p.v]), [['seen_version', '1']]);
    // By the button it opens again, with its own text, and sends nothing on closing.
    await page.click('[data-tab="settings"]');
    await page.click('#set-whatsnew');
    await t.text('.modal .modal-text', 'Главное в этой версии лаунчера:');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modal-layer', { state: 'hidden' });
    await page.waitForTimeout(100);
    assert.equal(t.actions.filter(([a]) => a === 'set').length, 1);
  }, { world: { launcherVersion: version, settings: { seen_version: '1.0.0' } } });
}

test('a version without what\'s-new rows is acknowledged silently', async (t) => {
  const { page, world } = t;
  await t.open();
  await world.until((s) => !s.whats_new, 'the silent acknowledgement');
  assert.ok(await page.locator('#modal-layer').isHidden());
  await page.click('[data-tab="settings"]');
  await page.click('#set-whatsnew');
  await t.text('.toast:last-child', 'В этой версии — мелкие исправления');
}, { world: { launcherVersion: '1.1.5', settings: { seen_version: '1.0.0' } } });

test('F5 refreshes, the browser\'s own keys are swallowed', async (t) => {
  const { page } = t;
  await t.open();
  await t.text('#conn-text', 'На связи');
  await page.evaluate(() => { window.stillHere = true; });
  for (const key of ['Control+r', 'Control+R', 'Control+p', 'Control+u', 'Control+f']) await page.keyboard.press(key);
  // A Russian layout: the same keys give Cyrillic letters, and only their code names the key.
  const layout = [['к', 'KeyR'], ['К', 'KeyR'], ['а', 'KeyF'], ['з', 'KeyP'], ['г', 'KeyU']];
  const kept = await page.evaluate((keys) => keys.map(([key, code]) =>
    document.dispatchEvent(new KeyboardEvent('keydown', { key, code, ctrlKey: true, bubbles: true, cancelable: true }))), layout);
  assert.deepEqual(kept, layout.map(() => false), 'every Ctrl shortcut of a Russian layout is swallowed');
  const plain = await page.evaluate(() =>
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'к', code: 'KeyR', bubbles: true, cancelable: true })));
  assert.equal(plain, true, 'the letter alone is typed as usual');
  await page.keyboard.press('F5');
  // Nothing failed before: no "again", only a quiet word that the page asks for news.
  await t.text('.toast:last-child', 'Обновляем сведения…');
  assert.equal(await page.evaluate(() => window.stillHere), true);
  assert.deepEqual(t.actions.filter(([a]) => a === 'refresh').map(([, , m]) => m), ['POST']);
});

test('when the system asks for reduced motion nothing on the page loops', async (t) => {
  const { page } = t;
  const looping = () => page.evaluate(() => document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity && a.playState === 'running')
    .map((a) => (a.animationName || 'script') + ' on ' + (a.effect.target ? a.effect.target.className || a.effect.target.tagName : '?')));
  // The looping parts of the page, put in view at once: the spinner, the ready button's pulse and the
  // progress bar's shine.
  const showLoopingParts = () => page.evaluate(() => {
    const spinner = document.createElement('div');
    spinner.className = 'spinner';
    document.body.appendChild(spinner);
    document.getElementById('app').dataset.phase = 'ready';
  });
  for (const [motion, expectLoops] of [['no-preference', true], ['reduce', false]]) {
    await page.emulateMedia({ reducedMotion: motion });
    await t.open();
    await showLoopingParts();
    if (expectLoops) {
      await t.until(() => document.getAnimations().length > 0, 'the animations to start');
    } else {
      // Cut to one short run, an animation may be over before anyone looks: two painted frames are
      // enough for a looping one to be running.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    const found = await looping();
    if (expectLoops) assert.ok(found.some((a) => a.startsWith('spin ')), motion + ': ' + found.join(', '));
    else assert.deepEqual(found, [], motion);
  }
  await t.snap('reduced-motion');
});

test('F5 says "again" only after the site was out of reach', async (t) => {
  const { page } = t;
  await t.open();
  await t.text('#conn-text', 'Нет связи с сайтом');
  await page.keyboard.press('F5');
  await t.text('.toast:last-child', 'Проверяем ещё раз…');
  await t.snap('refresh-after-failure');
}, { world: { rules: { '/launcher/config.json': { kind: 'status', status: 500 } } } });

// An action whose answer is a 5xx or a 4xx was received by the launcher: it is shown, never sent again.
// Only an action that got no answer at all goes once more.
for (const [answer, sent, shown] of [
  ['a 500', ['POST'], 'Лаунчер не ответил (код 500)'],
  ['a 403', ['POST'], 'Лаунчер не ответил (код 403)'],
  ['no answer', ['POST', 'GET'], ''],
]) {
  test(`an action that gets ${answer} is sent ${sent.length === 1 ? 'once' : 'once more'}`, async (t) => {
    const { page } = t;
    await t.open();
    await t.text('#conn-text', 'На связи');
    const reached = [];
    await page.route((u) => u.pathname === '/api/do' && u.searchParams.get('a') === 'refresh', async (route) => {
      reached.push(route.request().method());
      if (answer === 'no answer' && reached.length === 1) return route.abort('connectionreset');
      // The launcher itself gets the action; only its status is replaced.
      const real = await route.fetch();
      if (answer === 'no answer') return route.fulfill({ response: real });
      return route.fulfill({ response: real, status: Number(answer.slice(2)) });
    });
    await page.keyboard.press('F5');
    // The error toast comes after the last try, so by then any second request has been made.
    if (answer !== 'no answer') await t.text('.toast.err:last-child', shown);
    const end = Date.now() + 15000;
    while (reached.length < sent.length && Date.now() < end) await page.waitForTimeout(20);
    assert.deepEqual(reached, sent);
    assert.deepEqual(t.actions.filter(([a]) => a === 'refresh').map(([, , m]) => m), sent);
    if (answer === 'a 500') await t.snap('action-500-shown-once');
  });
}

test('the launches count agrees with its noun', async (t) => {
  const { page } = t;
  await t.open();
  await page.click('[data-tab="settings"]');
  await t.text('#stat-launches', '21');
  await t.text('.stat:has(#stat-launches) span', 'запуск игры');
  await t.snap('stats-21-launches');
}, { world: { settings: { launches: 21, play_seconds: 7500 } } });

test('the texts that name the system\'s places are the Linux ones in the Linux launcher', async (t) => {
  const { page } = t;
  await t.open();
  await page.waitForSelector('.modal[data-kind="whatsnew"]');
  await t.text('.wn-row >> nth=0 >> small',
    'Лаунчер ставится в пару кликов, появляется на рабочем столе и в меню приложений, а удаляется из его настроек.');
  await t.snap('whats-new-linux');
  await page.click('.modal .btn:has-text("Отлично")');
  // A folder with Cyrillic letters: the advice names a Linux folder.
  await t.text('#dock-title', 'Игра не установлена');
  await page.click('#main-btn');
  await t.text('.modal .modal-title', 'Куда установить игру?');
  const field = page.locator('.modal .path');
  await field.fill(path.join(t.world.dir, 'Игры'));
  await field.press('Enter');
  await t.text('.modal .note.gold', 'В пути есть русские буквы. GTA San Andreas с такими путями иногда работает нестабильно — надёжнее выбрать папку с названием латиницей, например /home/user/Games/ZARVEK PROJECT.');
  await t.snap('folder-window-cyrillic');
}, { world: { settings: { seen_version: '1.0.0' } } });

// The launcher's own snapshots turned into a download whose progress `progressOf(n)` gives for the n-th
// snapshot served; the returned function tells how many have been served.
async function downloadOnEveryPoll(page, progressOf) {
  let served = 0;
  await page.route((u) => u.pathname === '/api/state', async (route) => {
    const real = await route.fetch();
    const s = await real.json();
    served++;
    s.phase = 'downloading';
    s.progress = { ...(s.progress || {}), ...progressOf(served) };
    await route.fulfill({ response: real, json: s });
  });
  return () => served;
}

// Waits until `count` more snapshots have been served (a hidden page still polls).
async function pollsPass(page, served, count) {
  const from = served();
  const end = Date.now() + 15000;
  while (served() < from + count && Date.now() < end) await page.waitForTimeout(20);
  assert.ok(served() >= from + count, 'the hidden page still polls');
}

// Makes the page believe its window was hidden or shown again, as minimising does.
const setHidden = (page, hidden) => page.evaluate((h) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

test('a hidden window stops its loops: the animations pause and the speed graph waits', async (t) => {
  const { page } = t;
  // A download whose speed changes with every poll.
  const served = await downloadOnEveryPoll(page, (n) => ({ bytes_done: n * 1000, bytes_total: 1000000, speed: 1000 + (n % 7) * 300 }));
  const inked = () => page.evaluate(() => {
    const c = document.getElementById('graph');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < px.length; i += 4) if (px[i]) return true;
    return false;
  });
  const looping = () => page.evaluate(() => document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity && a.playState === 'running')
    .map((a) => a.animationName || 'script'));

  await t.open();
  await t.until(() => document.getElementById('app').dataset.phase === 'downloading', 'the download');
  await t.until(() => document.getAnimations().some((a) => a.animationName === 'shine' && a.playState === 'running'), 'the shine');
  await t.until(() => {
    const c = document.getElementById('graph');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < px.length; i += 4) if (px[i]) return true;
    return false;
  }, 'the speed line');

  await setHidden(page, true);
  await page.evaluate(() => {
    const c = document.getElementById('graph');
    c.getContext('2d').clearRect(0, 0, c.width, c.height);
  });
  const dockBefore = await page.locator('#dock-sub').textContent();
  assert.deepEqual(await looping(), [], 'no animation runs in a hidden window');
  // Two snapshots drawn while hidden, each with a new speed: the third request comes only after the
  // second snapshot's render.
  await pollsPass(page, served, 3);
  assert.equal(await inked(), false, 'the graph is not drawn while hidden');
  assert.equal(await page.locator('#dock-sub').textContent(), dockBefore, 'the dock waits for the window to show');

  await setHidden(page, false);
  assert.equal(await inked(), true, 'the graph is drawn at once when the window shows again');
  assert.notEqual(await page.locator('#dock-sub').textContent(), dockBefore, 'the dock shows the newest snapshot');
  await t.until(() => document.getAnimations().some((a) => a.animationName === 'shine' && a.playState === 'running'), 'the shine again');
  await t.snap('shown-again');
});

test('a hidden page renders nothing until shown, then draws the newest snapshot at once', async (t) => {
  const { page } = t;
  // A download that moves on by one mebibyte with every snapshot, so each one changes the dock.
  const served = await downloadOnEveryPoll(page, (n) => ({ bytes_done: n * 1048576, bytes_total: 1024 * 1048576, speed: 1048576 }));
  const drawn = () => page.evaluate(() => [document.getElementById('dock-sub').textContent,
    document.getElementById('dock-fill').style.width]);

  await t.open();
  await t.until(() => document.getElementById('app').dataset.phase === 'downloading', 'the download');
  await setHidden(page, true);
  const before = await drawn();
  // The third request after hiding is sent only once the second snapshot has been taken in.
  await pollsPass(page, served, 3);
  assert.deepEqual(await drawn(), before, 'no snapshot is drawn while the window is hidden');

  await setHidden(page, false);
  const shown = await drawn();
  assert.notDeepEqual(shown, before, 'the newest snapshot is drawn as the window shows');
  assert.match(shown[0], /из/, 'the dock shows the download');
});

test('the speed graph takes one sample per snapshot: typing a nickname does not move it', async (t) => {
  const { page } = t;
  // Three snapshots of a download at a steady speed, then the launcher keeps the page waiting: from then
  // on nothing but the player's typing could change the graph.
  let served = 0;
  const held = [];
  await page.route((u) => u.pathname === '/api/state', async (route) => {
    if (served >= 3) {
      held.push(route);
      return;
    }
    const real = await route.fetch();
    const s = await real.json();
    served++;
    s.phase = 'downloading';
    s.progress = { ...(s.progress || {}), bytes_done: served * 1048576, bytes_total: 1024 * 1048576, speed: 1048576 };
    await route.fulfill({ response: real, json: s });
  });
  const graph = () => page.evaluate(() => {
    const c = document.getElementById('graph');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data).join(',');
  });

  await t.open();
  await t.until(() => document.getElementById('app').dataset.phase === 'downloading', 'the download');
  const end = Date.now() + 15000;
  while (held.length === 0 && Date.now() < end) await page.waitForTimeout(20);
  assert.ok(held.length > 0, 'the fourth poll is waiting');
  const before = await graph();
  assert.ok(before.split(',').some((v, i) => i % 4 === 3 && v !== '0'), 'the graph shows the download');
  await page.locator('#nick').pressSequentially('Ivan_Typing');
  assert.ok((await graph()) === before, 'the graph did not move while the player typed');
});
