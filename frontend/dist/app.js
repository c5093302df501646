'use strict';
// The launcher page: polls the launcher's state document, draws it region by region (a region is
// rebuilt only when its inputs changed), and sends the player's actions to the launcher API.
(() => {
  const GUARD = '1';
  const NB = '\u00a0';
  const $ = (id) => document.getElementById(id);
  const app = $('app');

  // ---- page-side state (lost on reload) -------------------------------------------------------------

  let S = null;
  const renderCache = new Map();
  const shownToasts = new Set();
  let modal = { kind: '', cleanup: null, key: null };
  let dismissedUpdate = '';
  let nickTimer = 0;
  // A nickname being saved, and the first poll that was sent after the launcher had it: an older state
  // document still holds the previous nickname and must not put it back into the field.
  let nickSaving = 0;
  let nickFreshFrom = 0;
  let mainBusy = false;
  let shotList = null;
  let gameSettings = null;
  let speedSamples = [];
  let whatsNewOffered = false;
  let page = 'home';

  function changed(key, value) {
    const text = JSON.stringify(value);
    if (renderCache.get(key) === text) return false;
    renderCache.set(key, text);
    return true;
  }

  // ---- display formats ------------------------------------------------------------------------------

  const UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];
  function size(n) {
    let v = Number(n);
    if (!Number.isFinite(v)) v = 0;
    let u = 0;
    while (Math.abs(v) >= 1024 && u < UNITS.length - 1) {
      v /= 1024;
      u++;
    }
    let text;
    if (u === 0) text = String(Math.round(v));
    else text = Math.abs(v) >= 100 ? String(Math.round(v)) : v.toFixed(1).replace('.', ',');
    return text + NB + UNITS[u];
  }
  function count(n) {
    const v = Math.trunc(Number(n) || 0);
    const digits = String(Math.abs(v)).replace(/\B(?=(\d{3})+(?!\d))/g, NB);
    return (v < 0 ? '-' : '') + digits;
  }
  function plural(n, one, few, many) {
    const m = Math.abs(Math.trunc(Number(n) || 0)) % 100;
    if (m >= 11 && m <= 19) return many;
    const d = m % 10;
    if (d >= 2 && d <= 4) return few;
    if (d === 1) return one;
    return many;
  }
  function remaining(seconds) {
    if (seconds === undefined || seconds === null || !(seconds >= 0)) return '';
    if (seconds < 60) return 'осталось меньше минуты';
    const m = Math.round(seconds / 60);
    if (m < 60) return 'осталось ' + m + NB + 'мин';
    return 'осталось ' + Math.floor(m / 60) + NB + 'ч ' + (m % 60) + NB + 'мин';
  }
  function playTime(seconds) {
    const s = Math.max(0, Number(seconds) || 0);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return h > 0 ? h + NB + 'ч ' + m + NB + 'мин' : m + NB + 'мин';
  }
  const shotTimeFormat = new Intl.DateTimeFormat('ru-RU', {
    day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
  function shotTime(unixSeconds) {
    return shotTimeFormat.format(new Date(Number(unixSeconds) * 1000));
  }
  function ping(ms) {
    return (ms < 1 ? '<1' : String(ms)) + NB + 'мс';
  }
  function pingClass(ms) {
    return ms < 90 ? '' : ms < 180 ? 'gold' : 'red';
  }
  // The tests evaluate the formats in the page itself.
  window.zarvekFormats = Object.freeze({ size, count, plural, remaining, playTime, shotTime, ping });

  // ---- small DOM helpers ----------------------------------------------------------------------------

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }
  const SVG = 'http://www.w3.org/2000/svg';
  function icon(name, className) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'ico' + (className ? ' ' + className : ''));
    const use = document.createElementNS(SVG, 'use');
    use.setAttribute('href', '#i-' + name);
    svg.appendChild(use);
    return svg;
  }
  function button(className, text, iconName) {
    const b = el('button', className);
    b.type = 'button';
    if (iconName) b.appendChild(icon(iconName));
    if (text) b.appendChild(document.createTextNode(text));
    return b;
  }
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }
  // The texts that name the system's own places come with the state document, from the launcher built
  // for that system; without them (before the first state) the Windows texts stand.
  function word(key, fallback) {
    const w = S && S.words;
    return (w && typeof w[key] === 'string' && w[key]) || fallback;
  }

  // ---- requests -------------------------------------------------------------------------------------

  function query(action, params) {
    const q = new URLSearchParams();
    q.append('a', action);
    for (const [k, v] of Object.entries(params || {})) q.append(k, v === undefined || v === null ? '' : String(v));
    return q.toString();
  }
  async function call(action, params) {
    const url = '/api/do?' + query(action, params);
    const headers = { 'X-Zarvek': GUARD };
    let reply = null;
    try {
      reply = await fetch(url, { method: 'POST', headers, cache: 'no-store' });
    } catch (e) {
      // No answer at all: the action may never have arrived, so it goes once more. Any HTTP answer, a
      // 4xx or 5xx too, means the launcher had it; sending it again could do it twice.
      try {
        reply = await fetch(url, { method: 'GET', headers, cache: 'no-store' });
      } catch (e2) {
        throw new Error('Лаунчер не ответил (код 0)');
      }
    }
    if (reply.status < 200 || reply.status > 299) throw new Error('Лаунчер не ответил (код ' + reply.status + ')');
    let body;
    try {
      body = await reply.json();
    } catch (e) {
      throw new Error('Не получилось');
    }
    if (!body || body.ok === false) throw new Error((body && body.error) || 'Не получилось');
    return body.data;
  }
  async function act(action, params) {
    try {
      const data = await call(action, params);
      quickPoll();
      return data;
    } catch (e) {
      toast('err', e.message);
      quickPoll();
      throw e;
    }
  }
  const quiet = (promise) => promise.catch(() => {});
  // The side routes: a status outside 200-299 or a broken body fails; the envelope is returned as is.
  async function getEnvelope(path) {
    const reply = await fetch(path, { cache: 'no-store' });
    if (reply.status < 200 || reply.status > 299) throw new Error('Лаунчер не ответил (код ' + reply.status + ')');
    return reply.json();
  }

  // ---- poll loop ------------------------------------------------------------------------------------

  let pollTimer = 0;
  let pollDue = 0;
  let pollSeq = 0;
  let drawnSeq = 0;
  let renderDue = false;
  function schedule(ms, force) {
    const due = performance.now() + ms;
    if (pollTimer && !force && pollDue <= due) return;
    clearTimeout(pollTimer);
    pollDue = due;
    pollTimer = setTimeout(poll, ms);
  }
  async function poll() {
    clearTimeout(pollTimer);
    pollTimer = 0;
    const seq = ++pollSeq;
    try {
      const reply = await fetch('/api/state', { cache: 'no-store' });
      if (reply.ok) {
        const s = await reply.json();
        // An answer overtaken by a later one is old news.
        if (seq > drawnSeq && s && typeof s === 'object') {
          drawnSeq = seq;
          S = s;
          noteSpeed();
          // A hidden window keeps the newest snapshot and draws it once when it shows again: comparing
          // every region of a page nobody sees would be the whole cost of a hidden poll.
          if (document.hidden) renderDue = true;
          else render();
        }
      }
    } catch (e) {
      // A failed poll is silent: the last state stays on screen.
    }
    schedule(document.hidden ? 1500 : 400, false);
  }
  function quickPoll() {
    schedule(30, true);
  }

  // ---- render order ---------------------------------------------------------------------------------

  // Opened with ?measure, the page puts each render on the performance timeline for the benchmark.
  const MEASURE = new URLSearchParams(location.search).has('measure');
  function render() {
    if (!S) return;
    renderDue = false;
    if (MEASURE) {
      const start = performance.now();
      renderRegions();
      performance.measure('render', { start, end: performance.now() });
      return;
    }
    renderRegions();
  }
  function renderRegions() {
    renderChrome();
    renderHome();
    renderNews();
    renderSettings();
    renderDock();
    renderGraph();
    renderToasts();
    renderUpdateWindow();
    renderWhatsNew();
  }

  // ---- chrome ---------------------------------------------------------------------------------------

  function splitName(name) {
    const i = name.lastIndexOf(' ');
    if (i <= 0) return [name, ''];
    return [name.slice(0, i), name.slice(i + 1)];
  }
  const LINKS = [
    ['site', 'site', 'Сайт проекта'],
    ['forum', 'forum', 'Форум'],
    ['cabinet', 'cabinet', 'Личный кабинет'],
    ['donate', 'donate', 'Пополнить счёт'],
    ['vk', 'vk', 'ВКонтакте'],
    ['telegram', 'telegram', 'Telegram'],
    ['discord', 'discord', 'Discord'],
    ['youtube', 'youtube', 'YouTube'],
  ];
  const SOCIAL_FROM = 4;
  function serversUp() {
    return (S.servers || []).filter((r) => r.up);
  }
  function renderChrome() {
    const name = S.project || 'ZARVEK PROJECT';
    if (changed('project', name)) {
      const [first, second] = splitName(name);
      $('brand-first').textContent = first;
      $('brand-second').textContent = second;
      $('title-first').textContent = first;
      $('title-second').textContent = second;
      document.title = name;
    }
    if (changed('slogan', S.slogan || '')) $('slogan').textContent = S.slogan || '';
    const accent = (S.settings && S.settings.accent) || 'blue';
    if (changed('accent', accent)) {
      app.dataset.accent = accent;
      graphRgb = '';
      for (const sw of $('swatches').children) sw.classList.toggle('on', sw.dataset.accent === accent);
    }
    if (changed('tools', !!S.game_tools)) {
      document.querySelector('[data-tab="shots"]').hidden = !S.game_tools;
      if (!S.game_tools && page === 'shots') setPage('home');
    }
    const up = serversUp();
    const conn = {
      online: !!S.online,
      total: up.reduce((sum, r) => sum + (r.online || 0), 0),
      any: up.length > 0,
      boot: S.phase === 'boot',
      // A download waiting for its connection: the site may still answer, the files do not come.
      lost: S.phase === 'downloading' && !!S.progress && S.progress.retry > 0,
    };
    if (changed('conn', conn)) {
      const c = $('conn');
      c.className = 'conn ' + (conn.boot ? '' : conn.online && !conn.lost ? 'ok' : 'off');
      $('conn-text').textContent = conn.boot
        ? 'Подключение…'
        : conn.lost
          ? 'Нет связи с сервером'
          : !conn.online
            ? 'Нет связи с сайтом'
            : conn.any
              ? 'Сейчас играют: ' + count(conn.total)
              : 'На связи';
    }
    const links = S.links || {};
    if (changed('links', links)) {
      const rail = $('rail');
      rail.replaceChildren();
      LINKS.forEach(([key, iconName, tip], i) => {
        if (!links[key]) return;
        if (i >= SOCIAL_FROM && rail.children.length && !rail.querySelector('.rail-sep')) {
          rail.appendChild(el('i', 'rail-sep'));
        }
        const b = button('rail-btn', '', iconName);
        b.dataset.link = key;
        b.setAttribute('aria-label', tip);
        b.appendChild(el('span', 'tip', tip));
        rail.appendChild(b);
      });
    }
  }

  // ---- pages ----------------------------------------------------------------------------------------

  function setPage(p) {
    page = p;
    app.dataset.page = p;
    for (const t of document.querySelectorAll('.tab')) t.classList.toggle('on', t.dataset.tab === p);
    if (p === 'shots') fetchShots(false);
    if (p === 'settings') fetchGameSettings();
  }

  // ---- home -----------------------------------------------------------------------------------------

  function renderHome() {
    const banner = { m: S.maintenance || '', a: S.announcement || '' };
    if (changed('banner', banner)) {
      const b = $('banner');
      const text = banner.m || banner.a;
      b.hidden = !text;
      b.className = 'banner ' + (banner.m ? 'red' : 'gold');
      $('banner-icon').setAttribute('href', banner.m ? '#i-wrench' : '#i-horn');
      $('banner-text').textContent = text;
      $('servers').classList.toggle('short', !!text);
    }
    const rows = S.servers || [];
    const selected = rows.find((r) => r.selected && !r.soon);
    if (changed('srv-more', !!selected)) $('srv-more').disabled = !selected;
    if (changed('servers', { rows, boot: S.phase === 'boot' })) drawServers(rows);
    renderNick();
    const first = (S.news || [])[0];
    if (changed('pill', first ? first.title || '' : null)) {
      $('news-pill').hidden = !first;
      $('news-pill-title').textContent = first ? first.title || 'Без названия' : '';
    }
  }

  function drawServers(rows) {
    const list = $('servers');
    const top = list.scrollTop;
    list.replaceChildren();
    if (!rows.length) {
      list.appendChild(
        el('div', 'srv-empty', S.phase === 'boot'
          ? 'Загружаем список серверов…'
          : 'Список серверов появится, когда лаунчер свяжется с сайтом проекта.'),
      );
      return;
    }
    for (const r of rows) {
      const row = r.soon ? el('div', 'srv soon') : button('srv');
      if (!r.soon) row.dataset.key = r.key;
      if (r.selected && !r.soon) row.classList.add('sel');
      const dot = el('i', 'dot ' + (r.soon || !r.checked ? 'grey' : r.up ? 'green' : 'red'));
      const main = el('span', 'srv-main');
      const l1 = el('span', 'srv-l1');
      l1.appendChild(el('span', 'srv-name', r.name));
      if (r.tag) l1.appendChild(el('span', 'chip', r.tag));
      if (r.locked) l1.appendChild(icon('lock', 'lock'));
      const l2 = el('span', 'srv-l2');
      const status = r.status
        ? r.status
        : r.soon ? 'Скоро открытие' : !r.checked ? 'Проверяем…' : r.up ? r.hostname || r.address : 'Сервер не отвечает';
      l2.appendChild(el('span', 'srv-status', status));
      if (r.up) {
        l2.appendChild(document.createTextNode(' · '));
        l2.appendChild(el('span', 'ping ' + pingClass(r.ping), ping(r.ping)));
      }
      main.append(l1, l2);
      const side = el('span', 'srv-side');
      if (r.up) {
        const on = el('span', 'srv-online');
        on.appendChild(el('b', '', count(r.online)));
        on.appendChild(el('small', '', ' / ' + count(r.max)));
        const meter = el('span', 'meter');
        const fill = el('i');
        const pct = r.max > 0 ? Math.max(2, Math.min(100, (r.online * 100) / r.max)) : 0;
        fill.style.width = pct + '%';
        meter.appendChild(fill);
        side.append(on, meter);
      } else {
        side.appendChild(el('span', 'srv-off', r.soon ? 'скоро' : r.checked ? 'не в сети' : '…'));
      }
      row.append(dot, main, side);
      list.appendChild(row);
    }
    list.scrollTop = top;
  }

  function renderNick() {
    const field = $('nick');
    const focused = document.activeElement === field;
    const current = !nickTimer && !nickSaving && drawnSeq >= nickFreshFrom;
    if (!focused && current && field.value !== S.nick) field.value = S.nick || '';
    const typed = field.value.trim();
    const error = typed && typed === S.nick ? S.nick_error || '' : '';
    const input = {
      typed, error, saved: S.nick || '', rp: !!S.nick_rp, nicks: S.nicks || [],
    };
    if (!changed('nick', input)) return;
    field.placeholder = input.rp ? 'Имя_Фамилия' : 'Ваш ник';
    $('nick-box').classList.toggle('bad', !!error);
    $('nick-ok').hidden = !!error || !typed || typed !== input.saved;
    const hint = $('nick-hint');
    hint.replaceChildren();
    hint.className = 'nick-hint';
    if (error) {
      hint.classList.add('bad');
      hint.textContent = error;
      return;
    }
    const recent = input.nicks.filter((n) => n !== typed).slice(0, 3);
    if (recent.length) {
      hint.appendChild(el('span', 'muted', 'Недавние:'));
      for (const n of recent) {
        const b = button('recent', n);
        b.dataset.nick = n;
        hint.appendChild(b);
      }
    } else if (!typed) {
      hint.textContent = input.rp
        ? 'Латиницей, в формате Имя_Фамилия — например, Ivan_Zarvekov'
        : 'Латиница и цифры, от 3 до 24 символов';
    }
  }
  function saveNick() {
    clearTimeout(nickTimer);
    nickTimer = 0;
    const v = $('nick').value.trim();
    nickSaving++;
    return call('set', { k: 'nick', v }).catch(() => {}).then(() => {
      nickSaving--;
      nickFreshFrom = pollSeq + 1;
      quickPoll();
    });
  }
  $('nick').addEventListener('input', () => {
    clearTimeout(nickTimer);
    nickTimer = setTimeout(() => {
      nickTimer = 0;
      saveNick();
    }, 350);
    render();
  });
  $('nick').addEventListener('blur', () => {
    if (nickTimer) saveNick();
    render();
  });
  $('nick').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    $('nick').blur();
    mainClick();
  });

  // ---- news -----------------------------------------------------------------------------------------

  function newsPicture(url, onGone) {
    const img = el('img', 'pic');
    img.alt = '';
    img.loading = 'lazy';
    img.referrerPolicy = 'no-referrer';
    img.decoding = 'async';
    img.addEventListener('load', () => img.classList.add('loaded'));
    img.addEventListener('error', () => {
      img.remove();
      if (onGone) onGone();
    });
    img.src = url;
    return img;
  }
  function renderNews() {
    const news = S.news || [];
    if (!changed('news', news)) return;
    $('news-count').textContent = news.length
      ? count(news.length) + ' ' + plural(news.length, 'запись', 'записи', 'записей')
      : '';
    const grid = $('news-grid');
    grid.replaceChildren();
    if (!news.length) {
      const empty = el('div', 'empty');
      empty.append(markImg('empty-mark'), el('div', '', 'Новостей пока нет'));
      grid.appendChild(empty);
      return;
    }
    news.forEach((n, i) => {
      const card = button('news-card');
      card.dataset.news = String(i);
      const pic = el('span', 'news-pic');
      pic.appendChild(markImg('ph'));
      if (n.image) pic.appendChild(newsPicture(n.image));
      if (n.tag) pic.appendChild(el('span', 'chip tag', n.tag));
      const body = el('span', 'news-body');
      body.append(
        el('span', 'news-date', n.date || ''),
        el('span', 'news-title', n.title || 'Без названия'),
        el('span', 'news-text', n.text || ''),
        el('span', 'news-more', 'Читать полностью →'),
      );
      card.append(pic, body);
      grid.appendChild(card);
    });
  }
  function markImg(className) {
    const img = el('img', className);
    img.src = 'img/mark.png';
    img.alt = '';
    return img;
  }
  function openNews(i) {
    const n = (S.news || [])[i];
    if (!n) return;
    openModal('news', (box) => {
      box.classList.add('w680');
      if (n.image) {
        const pic = el('div', 'read-pic');
        pic.appendChild(newsPicture(n.image, () => pic.remove()));
        if (n.tag) pic.appendChild(el('span', 'chip tag', n.tag));
        box.appendChild(pic);
      }
      const head = el('div', 'read-head');
      if (!n.image && n.tag) head.appendChild(el('span', 'chip', n.tag));
      if (n.date) head.appendChild(el('span', 'news-date', n.date));
      box.appendChild(head);
      box.appendChild(el('h3', 'modal-title', n.title || 'Без названия'));
      box.appendChild(el('div', 'read-text selectable', n.text || ''));
      const buttons = modalButtons(box);
      const close = button('btn' + (n.url ? '' : ' primary'), 'Закрыть');
      close.addEventListener('click', closeModal);
      buttons.appendChild(close);
      if (n.url) {
        const open = button('btn primary', 'Открыть на сайте', 'site');
        open.addEventListener('click', () => quiet(act('open_news', { i })));
        buttons.appendChild(open);
      }
    });
  }

  // ---- screenshots ----------------------------------------------------------------------------------

  async function fetchShots(announce) {
    try {
      const body = await getEnvelope('/api/shots');
      const data = body.data || {};
      shotList = {
        dir: data.dir || '',
        total: data.total || 0,
        shots: Array.isArray(data.shots) ? data.shots : [],
        error: body.ok === false ? body.error || 'Не получилось' : '',
      };
    } catch (e) {
      if (announce) toast('err', e.message);
      return;
    }
    drawShots();
    if (announce) toast('ok', shotList.total ? 'Снимков: ' + count(shotList.total) : 'Снимков пока нет');
  }
  function drawShots() {
    const list = shotList || { total: 0, shots: [], error: '' };
    if (!changed('shots', list)) return;
    const n = list.shots.length;
    $('shots-count').textContent = list.total
      ? count(list.total) + ' ' + plural(list.total, 'снимок', 'снимка', 'снимков')
      : '';
    const grid = $('shots-grid');
    grid.replaceChildren();
    if (!n) {
      const empty = el('div', 'empty');
      empty.appendChild(markImg('empty-mark'));
      empty.appendChild(el('div', '', list.error || 'Снимков пока нет'));
      if (!list.error) {
        const line = el('div', 'muted');
        line.append('Нажмите ', el('kbd', '', 'F8'), ' в игре — снимок сохранится и появится здесь.');
        empty.appendChild(line);
      }
      grid.appendChild(empty);
      return;
    }
    list.shots.forEach((s) => {
      const tile = button('shot');
      tile.dataset.shot = s.name;
      const img = el('img');
      img.alt = '';
      img.loading = 'lazy';
      img.decoding = 'async';
      img.addEventListener('load', () => img.classList.add('loaded'));
      img.src = '/api/shot?' + new URLSearchParams({ name: s.name });
      tile.append(img, el('span', 'shot-cap', shotTime(s.time)));
      grid.appendChild(tile);
    });
    if (list.total > n) {
      grid.appendChild(el('div', 'shots-more',
        'Показаны последние ' + count(n) + ' из ' + count(list.total) + '. Остальные — в папке со снимками.'));
    }
  }
  function openShot(name) {
    if (!shotList) return;
    let index = shotList.shots.findIndex((s) => s.name === name);
    if (index < 0) return;
    let armTimer = 0;
    let armed = false;
    let parts = null;
    const disarm = () => {
      clearTimeout(armTimer);
      armTimer = 0;
      armed = false;
      if (parts) {
        parts.del.classList.remove('armed');
        parts.del.lastChild.textContent = 'Удалить';
      }
    };
    const show = () => {
      disarm();
      const s = shotList.shots[index];
      const total = shotList.shots.length;
      parts.img.src = '/api/shot?' + new URLSearchParams({ name: s.name, full: '1' });
      parts.name.textContent = s.name;
      parts.line.textContent = shotTime(s.time) + ' · ' + size(s.size) + ' · ' + (index + 1) + ' из ' + total;
      parts.prev.hidden = parts.next.hidden = total < 2;
    };
    const step = (d) => {
      const total = shotList.shots.length;
      if (total < 2) return;
      index = (index + d + total) % total;
      show();
    };
    openModal('shot', (box) => {
      box.classList.add('w920');
      const view = el('div', 'viewer');
      const img = el('img', 'viewer-img');
      img.alt = '';
      const prev = button('round prev', '', 'arrow');
      const next = button('round next', '', 'arrow');
      prev.setAttribute('aria-label', 'Предыдущий');
      next.setAttribute('aria-label', 'Следующий');
      prev.addEventListener('click', () => step(-1));
      next.addEventListener('click', () => step(1));
      view.append(img, prev, next);
      const cap = el('div', 'viewer-cap');
      const nameEl = el('b', '', '');
      const line = el('span', 'muted', '');
      cap.append(nameEl, line);
      box.append(view, cap);
      const buttons = modalButtons(box);
      const open = button('btn', word('open_shot', 'Открыть в Windows'), 'image');
      open.addEventListener('click', () => quiet(act('shot_open', { name: shotList.shots[index].name })));
      const del = button('btn danger', '', 'trash');
      del.appendChild(document.createTextNode('Удалить'));
      del.addEventListener('click', async () => {
        if (!armed) {
          armed = true;
          del.classList.add('armed');
          del.lastChild.textContent = 'Точно удалить?';
          armTimer = setTimeout(disarm, 3500);
          return;
        }
        disarm();
        const s = shotList.shots[index];
        try {
          await act('shot_delete', { name: s.name });
        } catch (e) {
          return;
        }
        shotList = {
          ...shotList,
          shots: shotList.shots.filter((x) => x.name !== s.name),
          total: Math.max(0, shotList.total - 1),
        };
        drawShots();
        toast('ok', 'Снимок удалён');
        if (!shotList.shots.length) {
          closeModal();
          return;
        }
        index = Math.min(index, shotList.shots.length - 1);
        show();
      });
      const close = button('btn', 'Закрыть');
      close.addEventListener('click', closeModal);
      buttons.append(open, del, close);
      parts = { img, name: nameEl, line, prev, next, del };
      show();
    }, {
      cleanup: () => clearTimeout(armTimer),
      key: (e) => {
        if (e.key === 'ArrowLeft') step(-1);
        if (e.key === 'ArrowRight') step(1);
      },
    });
  }
  $('shots-reload').addEventListener('click', () => fetchShots(true));
  $('shots-folder').addEventListener('click', () => quiet(act('shots_dir')));

  // ---- settings -------------------------------------------------------------------------------------

  const SPEEDS = [
    [0, 'Без ограничения'], [512, '512 КБ/с'], [1024, '1 МБ/с'], [2048, '2 МБ/с'],
    [5120, '5 МБ/с'], [10240, '10 МБ/с'], [20480, '20 МБ/с'],
  ];
  const ACCENTS = [
    ['blue', 'Синий'], ['cyan', 'Бирюзовый'], ['violet', 'Фиолетовый'],
    ['green', 'Зелёный'], ['amber', 'Янтарный'], ['rose', 'Розовый'],
  ];
  for (const [value, title] of ACCENTS) {
    const b = button('swatch sw-' + value);
    b.dataset.accent = value;
    b.title = title;
    b.setAttribute('aria-label', title);
    $('swatches').appendChild(b);
  }
  $('swatches').firstChild.classList.add('on');
  const IDLE = ['install', 'update', 'ready', 'unavailable', 'error'];

  function renderSettings() {
    const g = S.game || {};
    const gameIn = { g, phase: S.phase, online: !!S.online };
    if (changed('set-game', gameIn)) {
      const dirBox = $('set-dir');
      dirBox.textContent = g.dir || 'Игра ещё не установлена';
      dirBox.title = g.dir || '';
      dirBox.classList.toggle('muted', !g.dir);
      const facts = [];
      if (g.installed) facts.push('Установлена версия ' + g.installed);
      if (g.latest) facts.push('На сайте версия ' + g.latest);
      if (g.size) facts.push('Размер ' + size(g.size));
      if (g.files) facts.push('Файлов ' + count(g.files));
      $('set-facts').textContent = facts.length
        ? facts.join(' · ')
        : 'Сведения о сборке появятся после связи с сайтом проекта.';
      const idle = IDLE.includes(S.phase);
      $('set-move').disabled = !idle;
      $('set-open').disabled = !g.dir;
      $('set-verify').disabled = !(g.dir && idle && g.latest && S.online);
      $('set-remove').disabled = !(g.dir && idle);
    }
    const st = S.settings || {};
    if (changed('set-values', st)) {
      const select = $('set-speed');
      select.replaceChildren();
      const options = SPEEDS.slice();
      if (!options.some(([v]) => v === st.speed_limit)) options.push([st.speed_limit, size(st.speed_limit * 1024) + '/с']);
      for (const [v, label] of options) {
        const o = el('option', '', label);
        o.value = String(v);
        select.appendChild(o);
      }
      select.value = String(st.speed_limit);
      for (const seg of document.querySelectorAll('.seg')) {
        const current = String(st[seg.dataset.seg]);
        for (const b of seg.children) b.classList.toggle('on', b.dataset.v === current);
      }
      const auto = $('set-auto');
      auto.classList.toggle('on', !!st.auto_update);
      auto.setAttribute('aria-pressed', st.auto_update ? 'true' : 'false');
    }
    const stats = S.stats || {};
    if (changed('stats', stats)) {
      $('stat-time').textContent = playTime(stats.play_seconds);
      $('stat-launches').textContent = count(stats.launches);
      $('stat-launches').nextElementSibling.textContent =
        plural(stats.launches, 'запуск', 'запуска', 'запусков') + ' игры';
    }
    const upd = S.update ? S.update.version : '';
    if (changed('set-launcher', { v: S.version, upd, inst: !!S.installed })) {
      $('set-version').textContent = 'Версия лаунчера ' + S.version + (upd ? ' · доступна ' + upd : ' · обновлений нет');
      $('set-uninstall-self').hidden = !S.installed;
    }
    drawGameSettings();
  }

  const GCFG = [
    ['fpslimit', 'Ограничение кадров', 'slider', 20, 90],
    ['pagesize', 'Строк в чате', 'slider', 10, 20],
    ['timestamp', 'Время в чате', 'switch'],
    ['multicore', 'Несколько ядер процессора', 'switch'],
    ['disableheadmove', 'Не поворачивать голову', 'switch'],
    ['audiomsgoff', 'Скрыть сообщения о музыке', 'switch'],
  ];
  async function fetchGameSettings() {
    try {
      const body = await getEnvelope('/api/gamecfg');
      gameSettings = body.ok === false ? null : body.data || null;
    } catch (e) {
      return;
    }
    drawGameSettings();
  }
  function drawGameSettings() {
    if (!S) return;
    const running = S.phase === 'running';
    const gs = gameSettings;
    if (!changed('gcfg', { gs, running, tools: !!S.game_tools })) return;
    const card = $('gcfg-card');
    card.hidden = !(S.game_tools && gs);
    if (card.hidden) return;
    $('gcfg-note').textContent = running
      ? 'Закройте игру, чтобы менять настройки'
      : gs.exists ? 'Применяются при следующем запуске игры' : 'Станут доступны после первого запуска игры';
    const box = $('gcfg');
    box.classList.toggle('dim', running || !gs.exists);
    box.replaceChildren();
    for (const [key, label, kind, min, max] of GCFG) {
      const row = el('div', 'gopt');
      row.appendChild(el('span', 'gopt-label', label));
      if (kind === 'slider') {
        const wrap = el('span', 'slider');
        const range = el('input');
        range.type = 'range';
        range.min = String(min);
        range.max = String(max);
        range.step = '1';
        range.value = String(gs[key]);
        range.dataset.gcfg = key;
        const num = el('b', 'slider-num', String(gs[key]));
        range.addEventListener('input', () => { num.textContent = range.value; });
        range.addEventListener('change', () => sendGameSetting(key, range.value));
        wrap.append(range, num);
        row.appendChild(wrap);
      } else {
        const sw = button('switch' + (gs[key] ? ' on' : ''));
        sw.appendChild(el('i'));
        sw.dataset.gswitch = key;
        sw.setAttribute('aria-label', label);
        row.appendChild(sw);
      }
      box.appendChild(row);
    }
  }
  async function sendGameSetting(key, value) {
    try {
      const data = await act('gamecfg', { k: key, v: value });
      if (data) gameSettings = data;
      drawGameSettings();
    } catch (e) {
      renderCache.delete('gcfg');
      fetchGameSettings();
    }
  }
  $('set-speed').addEventListener('change', () => quiet(act('set', { k: 'speed_limit', v: $('set-speed').value })));
  $('set-move').addEventListener('click', () => openDirWindow(S && S.game.dir ? 'move' : 'install'));
  $('set-open').addEventListener('click', () => quiet(act('open_dir')));
  $('set-verify').addEventListener('click', confirmVerify);
  $('set-remove').addEventListener('click', async () => {
    const ok = await confirmBox('Удалить игру?',
      'Лаунчер удалит файлы сборки из папки ' + S.game.dir + '. Файлы, которые вы положили туда сами, останутся. Игру можно будет установить заново.',
      'Удалить', true);
    if (ok) quiet(act('uninstall'));
  });
  $('set-check').addEventListener('click', () => {
    dismissedUpdate = '';
    renderCache.delete('updwin');
    quiet(act('refresh'));
    toast('info', 'Проверяем обновления…');
  });
  $('set-log').addEventListener('click', openLogWindow);
  $('set-whatsnew').addEventListener('click', () => {
    if (!S) return;
    if (!whatsNewRows(S.version)) {
      toast('ok', 'В этой версии — мелкие исправления');
      return;
    }
    openWhatsNew('Главное в этой версии лаунчера:', false);
  });
  $('set-data').addEventListener('click', () => quiet(act('open_logs')));
  $('set-uninstall-self').addEventListener('click', async () => {
    const ok = await confirmBox('Удалить лаунчер?',
      'Откроется окно удаления: там можно выбрать, оставить ли на диске игру и ваши настройки. Лаунчер закроется.',
      'Продолжить', true);
    if (ok) quiet(act('uninstall_self'));
  });

  // ---- dock -----------------------------------------------------------------------------------------

  function percentOf(p) {
    if (!p) return null;
    let v = null;
    if (p.bytes_total > 0) v = (p.bytes_done * 100) / p.bytes_total;
    else if (p.files_total > 0) v = (p.files_done * 100) / p.files_total;
    return v === null ? null : Math.min(100, Math.max(0, v));
  }
  const AUX = {
    refresh: ['refresh', 'Проверить ещё раз'],
    pause: ['pause', 'Пауза'],
    cancel: ['x', 'Отменить'],
    verify: ['shield', 'Проверить файлы'],
    folder: ['folder', 'Папка игры'],
    log: ['log', 'Журнал'],
  };
  function dockModel() {
    const p = S.progress;
    const pct = percentOf(p);
    const pctText = pct === null ? '' : Math.floor(pct) + '%';
    const g = S.game || {};
    const d = { title: '', sub: '', label: '', subLabel: '', enabled: true, soft: false, aux: [], pct: null };
    switch (S.phase) {
      case 'boot':
        Object.assign(d, { title: 'Подключение…', sub: 'Получаем сведения с сайта проекта', label: 'Загрузка', enabled: false });
        break;
      case 'unavailable':
        Object.assign(d, { title: 'Игра пока недоступна', sub: S.notice || 'Попробуйте чуть позже.', label: 'Недоступно', enabled: false, aux: ['refresh'] });
        break;
      case 'install': {
        const sz = size(S.need_bytes || g.size);
        Object.assign(d, { title: 'Игра не установлена', sub: 'Сборка версии ' + g.latest + ' · ' + sz + ' · лаунчер скачает и настроит всё сам', label: 'Установить', subLabel: sz });
        break;
      }
      case 'update': {
        const need = size(S.need_bytes);
        Object.assign(d, {
          title: 'Доступно обновление игры',
          sub: 'Версия ' + g.latest + ' · нужно скачать ' + need + ' (' + count(S.need_files) + ' ' + plural(S.need_files, 'файл', 'файла', 'файлов') + ')',
          label: 'Обновить', subLabel: need,
        });
        break;
      }
      case 'checking':
        Object.assign(d, {
          title: 'Проверка файлов игры',
          sub: p ? count(p.files_done) + ' из ' + count(p.files_total) + ' ' + plural(p.files_total, 'файла', 'файлов', 'файлов') : '',
          label: pctText || 'Проверка', subLabel: pctText ? 'проверка' : '', enabled: false, aux: ['cancel'], pct,
        });
        break;
      case 'downloading': {
        const parts = [];
        if (p && p.retry > 0) {
          // No data comes: the dock says so, the speed is 0 and the time left unknown until it does.
          const wait = Math.ceil((p.retry_in_ms || 0) / 1000);
          Object.assign(d, {
            title: 'Нет связи с сервером — ' + (wait > 0 ? 'повторяем через ' + wait + NB + 'с…' : 'пробуем снова…'),
            sub: 'Повтор ' + p.retry + ' из ' + p.retries + ' · ' + size(p.bytes_done) + ' из ' + size(p.bytes_total) +
              ' · ' + size(0) + '/с · осталось —',
            label: pctText || '…', subLabel: 'нет связи', enabled: false, aux: ['pause', 'cancel'], pct,
          });
          break;
        }
        if (p) {
          parts.push(size(p.bytes_done) + ' из ' + size(p.bytes_total));
          if (p.speed > 0) parts.push(size(p.speed) + '/с');
          const left = remaining(p.eta);
          if (left) parts.push(left);
        }
        Object.assign(d, {
          title: (S.fresh ? 'Установка игры' : 'Обновление игры') + (pctText ? ' — ' + pctText : ''),
          sub: parts.join(' · '), label: pctText || '…', subLabel: 'загрузка', enabled: false, aux: ['pause', 'cancel'], pct,
        });
        break;
      }
      case 'paused':
        Object.assign(d, {
          title: 'Загрузка на паузе',
          sub: p ? 'Скачано ' + size(p.bytes_done) + ' из ' + size(p.bytes_total) + ' · скачанное сохранено' : 'Скачанное сохранено',
          label: 'Продолжить', aux: ['cancel'], pct,
        });
        break;
      case 'ready': {
        const server = (S.servers || []).find((r) => r.selected && !r.soon);
        if (S.maintenance) {
          Object.assign(d, { title: 'Технические работы', sub: S.maintenance, soft: true });
        } else if (!server) {
          Object.assign(d, { title: 'Игра установлена', sub: 'Сервер пока закрыт для входа — следите за новостями.', soft: true });
        } else {
          const sub = S.notice || 'Версия ' + g.installed + ' · ' + server.name + (server.up ? ' · ' + count(server.online) + ' в сети' : '');
          Object.assign(d, { title: 'Игра готова к запуску', sub, soft: !S.nick || !!S.nick_error });
        }
        Object.assign(d, { label: 'Играть', aux: ['verify', 'folder'] });
        break;
      }
      case 'running':
        if (g.starting) {
          // Started, not seen yet: the first start through Wine prepares its files for tens of seconds.
          Object.assign(d, { title: 'Игра запускается…', sub: 'Первый запуск может занять до минуты — окно игры скоро появится.', label: 'Запуск…', enabled: false });
        } else {
          Object.assign(d, { title: 'Игра запущена', sub: 'Приятной игры! Лаунчер можно свернуть.', label: 'В игре', enabled: false });
        }
        break;
      case 'error':
        Object.assign(d, { title: 'Не получилось', sub: S.error || 'Неизвестная ошибка', label: 'Повторить', aux: ['cancel', 'log'] });
        break;
      default:
        break;
    }
    return d;
  }
  function renderDock() {
    if (app.dataset.phase !== S.phase) app.dataset.phase = S.phase;
    const d = dockModel();
    if (changed('dock-text', [d.title, d.sub])) {
      $('dock-title').textContent = d.title;
      const sub = $('dock-sub');
      sub.textContent = d.sub;
      sub.title = d.sub.length > 110 ? d.sub : '';
    }
    const withBar = ['checking', 'downloading', 'paused'].includes(S.phase) && d.pct !== null;
    const bar = withBar ? d.pct.toFixed(1) : '';
    if (changed('dock-bar', bar)) {
      $('dock-bar').hidden = !withBar;
      if (withBar) $('dock-fill').style.width = bar + '%';
    }
    if (changed('dock-main', [d.label, d.subLabel, d.enabled, d.soft, mainBusy])) {
      setText($('main-label'), d.label);
      setText($('main-sub'), d.subLabel);
      const main = $('main-btn');
      main.disabled = !d.enabled || mainBusy;
      main.classList.toggle('soft', d.soft);
      main.classList.toggle('busy', mainBusy);
    }
    if (changed('dock-aux', d.aux)) {
      const aux = $('aux');
      aux.replaceChildren();
      for (const kind of d.aux) {
        const [iconName, tip] = AUX[kind];
        const b = button('aux-btn', '', iconName);
        b.dataset.aux = kind;
        b.setAttribute('aria-label', tip);
        b.appendChild(el('span', 'tip', tip));
        aux.appendChild(b);
      }
    }
  }

  async function mainClick() {
    if (!S || mainBusy) return;
    const phase = S.phase;
    const busy = async (work) => {
      mainBusy = true;
      renderDock();
      try {
        await work();
      } finally {
        mainBusy = false;
        if (S) renderDock();
      }
    };
    if (phase === 'install') {
      if (S.game && S.game.dir) await busy(() => quiet(act('install')));
      else openDirWindow('install');
    } else if (phase === 'update') {
      await busy(() => quiet(act('install')));
    } else if (phase === 'paused' || phase === 'error') {
      await busy(() => quiet(act('resume')));
    } else if (phase === 'ready') {
      await busy(async () => {
        await saveNick();
        try {
          await call('play');
          quickPoll();
        } catch (e) {
          toast('err', e.message);
          const m = e.message;
          if (!S.maintenance && (!$('nick').value.trim() || m.includes('ник') || m.includes('Ник') || m.includes('Имя_Фамилия'))) {
            setPage('home');
            $('nick').focus();
          }
          quickPoll();
        }
      });
    }
  }
  $('main-btn').addEventListener('click', mainClick);

  function auxClick(kind) {
    if (!S) return;
    if (kind === 'refresh') {
      quiet(act('refresh'));
      refreshToast();
    } else if (kind === 'pause') {
      quiet(act('pause'));
    } else if (kind === 'cancel') {
      if (S.phase === 'downloading' || S.phase === 'paused') {
        confirmBox('Отменить загрузку?',
          'Уже скачанные файлы останутся на диске — когда вернётесь, загрузка продолжится с того же места.',
          'Отменить загрузку', true).then((ok) => ok && quiet(act('cancel')));
      } else {
        quiet(act('cancel'));
      }
    } else if (kind === 'verify') {
      confirmVerify();
    } else if (kind === 'folder') {
      quiet(act('open_dir'));
    } else if (kind === 'log') {
      openLogWindow();
    }
  }
  // "Again" only when something did fail: the site was out of reach, the game unavailable or a job failed.
  function refreshToast() {
    const failed = !S.online || S.phase === 'unavailable' || S.phase === 'error';
    toast('info', failed ? 'Проверяем ещё раз…' : 'Обновляем сведения…');
  }
  async function confirmVerify() {
    const ok = await confirmBox('Проверить файлы игры?',
      'Лаунчер сверит каждый файл со сборкой на сайте и заново скачает повреждённые или изменённые. Ваши настройки игры сохранятся. Проверка занимает несколько минут.',
      'Проверить', false);
    if (ok) quiet(act('verify'));
  }

  $('win-min').addEventListener('click', () => quiet(call('minimize')));
  $('win-close').addEventListener('click', async () => {
    if (S && S.phase === 'downloading') {
      const ok = await confirmBox('Закрыть лаунчер?',
        'Загрузка остановится. Скачанное сохранится — при следующем запуске она продолжится с того же места.',
        'Закрыть', true);
      if (!ok) return;
    }
    quiet(call('quit'));
  });

  // ---- speed graph ----------------------------------------------------------------------------------

  // One sample per snapshot, taken as it arrives (a render for the player's typing takes none). A hidden
  // window keeps its samples but draws nothing: the canvas is drawn once when the window shows again, so
  // a minimised download costs no drawing at all.
  let graphStale = false;
  function noteSpeed() {
    if (S.phase === 'downloading') {
      const v = S.progress && S.progress.speed > 0 ? S.progress.speed : 0;
      speedSamples.push(v);
      if (speedSamples.length > 60) speedSamples.splice(0, speedSamples.length - 60);
      graphStale = true;
    } else if (S.phase !== 'paused' && speedSamples.length) {
      speedSamples = [];
      graphStale = true;
    }
  }
  function renderGraph() {
    if (!graphStale || document.hidden) return;
    graphStale = false;
    drawGraph();
  }
  // The light accent, read from the style once per accent: reading styles on every render costs a
  // style recalculation.
  let graphRgb = '';
  function graphColour() {
    if (!graphRgb) {
      graphRgb = getComputedStyle(app).getPropertyValue('--al').trim();
      if (!/^\d+\s*,\s*\d+\s*,\s*\d+$/.test(graphRgb)) graphRgb = '53,195,255';
    }
    return graphRgb;
  }
  function drawGraph() {
    const canvas = $('graph');
    const ctx = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    ctx.clearRect(0, 0, w, h);
    const n = speedSamples.length;
    if (n < 2) return;
    const step = w / 59;
    const top = Math.max(...speedSamples) || 1;
    const x0 = w - (n - 1) * step;
    const y = (v) => h - 6 - (v / top) * (h - 16);
    const rgb = graphColour();
    ctx.beginPath();
    speedSamples.forEach((v, i) => {
      if (i === 0) ctx.moveTo(x0, y(v));
      else ctx.lineTo(x0 + i * step, y(v));
    });
    const fill = ctx.createLinearGradient(0, 0, 0, h);
    fill.addColorStop(0, 'rgba(' + rgb + ',0.34)');
    fill.addColorStop(1, 'rgba(' + rgb + ',0)');
    ctx.save();
    ctx.lineTo(w, h);
    ctx.lineTo(x0, h);
    ctx.closePath();
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.restore();
    ctx.beginPath();
    speedSamples.forEach((v, i) => {
      if (i === 0) ctx.moveTo(x0, y(v));
      else ctx.lineTo(x0 + i * step, y(v));
    });
    ctx.lineWidth = 3;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    ctx.strokeStyle = 'rgb(' + rgb + ')';
    ctx.stroke();
  }

  // ---- toasts ---------------------------------------------------------------------------------------

  function toast(kind, text) {
    const stack = $('toasts');
    while (stack.children.length >= 4) stack.firstChild.remove();
    const t = el('div', 'toast ' + (['ok', 'err', 'warn'].includes(kind) ? kind : 'accent'));
    t.appendChild(el('span', '', text));
    stack.appendChild(t);
    setTimeout(() => {
      t.classList.add('out');
      setTimeout(() => t.remove(), 320);
    }, kind === 'err' ? 6500 : 4200);
  }
  function renderToasts() {
    for (const t of S.toasts || []) {
      if (shownToasts.has(t.id)) continue;
      shownToasts.add(t.id);
      toast(t.kind, t.text);
    }
  }

  // ---- modals ---------------------------------------------------------------------------------------

  function openModal(kind, build, options) {
    closeModal();
    const o = options || {};
    const layer = $('modal-layer');
    const box = el('div', 'modal');
    box.id = 'modal';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.dataset.kind = kind;
    if (o.wide) box.classList.add('wide');
    layer.replaceChildren(box);
    layer.hidden = false;
    modal = { kind, cleanup: o.cleanup || null, key: o.key || null };
    build(box);
    const focus = box.querySelector('.btn.primary, .btn.danger, .btn');
    if (focus && kind !== 'dir') focus.focus({ preventScroll: true });
    return box;
  }
  function closeModal() {
    if (!modal.kind) return;
    const cleanup = modal.cleanup;
    modal = { kind: '', cleanup: null, key: null };
    const layer = $('modal-layer');
    layer.hidden = true;
    layer.replaceChildren();
    if (cleanup) cleanup();
  }
  function modalButtons(box) {
    const row = el('div', 'modal-btns');
    box.appendChild(row);
    return row;
  }
  $('modal-layer').addEventListener('mousedown', (e) => {
    if (e.target === $('modal-layer') && modal.kind && modal.kind !== 'update') closeModal();
  });
  function confirmBox(title, text, confirmText, danger) {
    return new Promise((resolve) => {
      let answered = false;
      const answer = (v) => {
        if (answered) return;
        answered = true;
        resolve(v);
      };
      openModal('confirm', (box) => {
        box.appendChild(el('h3', 'modal-title', title));
        box.appendChild(el('p', 'modal-text', text));
        const row = modalButtons(box);
        const cancel = button('btn', 'Отмена');
        cancel.addEventListener('click', () => closeModal());
        const ok = button('btn ' + (danger ? 'danger solid' : 'primary'), confirmText);
        ok.addEventListener('click', () => {
          answer(true);
          closeModal();
        });
        row.append(cancel, ok);
      }, { cleanup: () => answer(false) });
    });
  }

  // ---- folder window --------------------------------------------------------------------------------

  function openDirWindow(mode) {
    const install = mode === 'install';
    let seq = 0;
    let info = null;
    let parts = null;
    const repaint = () => {
      const latest = (S && S.game && S.game.latest) || '';
      parts.need.textContent = info && info.need ? size(info.need) : '—';
      parts.free.textContent = info ? size(info.free) : '—';
      parts.free.parentElement.classList.toggle('bad', !!info && !info.enough);
      parts.ver.textContent = latest || '—';
      parts.notes.replaceChildren();
      if (parts.error) parts.notes.appendChild(el('div', 'note red', parts.error));
      if (info && !info.enough) parts.notes.appendChild(el('div', 'note red', 'На этом диске не хватает места. Освободите место или выберите другой диск.'));
      if (info && info.non_ascii) {
        parts.notes.appendChild(el('div', 'note gold',
          'В пути есть русские буквы. GTA San Andreas с такими путями иногда работает нестабильно — надёжнее выбрать папку с названием латиницей, например ' +
          word('example_game_dir', 'D:\\Games\\ZARVEK PROJECT') + '.'));
      }
      parts.confirm.disabled = !(info && info.enough);
    };
    const inspect = async (dir) => {
      const mine = ++seq;
      try {
        const data = await call('inspect_dir', { dir });
        if (mine !== seq || modal.kind !== 'dir') return;
        info = data;
        parts.error = '';
        parts.field.value = data.path || '';
        // The end of a long path is the part that tells folders apart.
        if (document.activeElement !== parts.field) parts.field.scrollLeft = parts.field.scrollWidth;
      } catch (e) {
        if (mine !== seq || modal.kind !== 'dir') return;
        info = null;
        parts.error = e.message;
      }
      repaint();
    };
    openModal('dir', (box) => {
      box.appendChild(el('h3', 'modal-title', install ? 'Куда установить игру?' : 'Папка игры'));
      box.appendChild(el('p', 'modal-text', install
        ? 'Лаунчер сам скачает сборку и будет обновлять её. Если в выбранной папке уже есть посторонние файлы, игра встанет в отдельную подпапку.'
        : 'Укажите папку, где лежит или должна лежать игра. Файлы из прежней папки не переносятся — лаунчер проверит новую папку и докачает недостающее.'));
      const row = el('div', 'path-row');
      const fieldWrap = el('div', 'path-field');
      fieldWrap.appendChild(icon('folder'));
      const field = el('input', 'path');
      field.type = 'text';
      field.spellcheck = false;
      field.autocomplete = 'off';
      fieldWrap.appendChild(field);
      const browse = button('btn', 'Обзор…');
      row.append(fieldWrap, browse);
      const tiles = el('div', 'tiles');
      const tile = (label) => {
        const t = el('div', 'tile');
        const v = el('b', '', '—');
        t.append(v, el('span', '', label));
        tiles.appendChild(t);
        return v;
      };
      const need = tile('размер игры');
      const free = tile('свободно на диске');
      const ver = tile('версия сборки');
      const notes = el('div', 'notes');
      box.append(row, tiles, notes);
      const buttons = modalButtons(box);
      const cancel = button('btn', 'Отмена');
      cancel.addEventListener('click', closeModal);
      const confirm = button('btn primary', install ? 'Установить' : 'Выбрать эту папку');
      confirm.disabled = true;
      confirm.addEventListener('click', () => {
        if (!info) return;
        const dir = info.path;
        closeModal();
        quiet(act(install ? 'install' : 'set_dir', { dir }));
      });
      buttons.append(cancel, confirm);
      parts = { field, need, free, ver, notes, confirm, error: '' };
      // What the player types wins over an inspection still on its way, as a picked folder does.
      field.addEventListener('input', () => { seq++; });
      field.addEventListener('change', () => inspect(field.value));
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          inspect(field.value);
        }
      });
      browse.addEventListener('click', async () => {
        try {
          const data = await call('pick_dir');
          if (modal.kind !== 'dir' || !data || !data.path) return;
          // The chosen folder wins over any inspection still on its way.
          seq++;
          info = data;
          parts.error = '';
          field.value = data.path;
          field.scrollLeft = field.scrollWidth;
          repaint();
        } catch (e) {
          toast('err', e.message);
        }
      });
      repaint();
    }, { wide: false });
    inspect(install ? '' : (S && S.game.dir) || '');
  }

  // ---- log window -----------------------------------------------------------------------------------

  function openLogWindow() {
    let view = null;
    const load = async () => {
      view.textContent = 'Загрузка…';
      try {
        const reply = await fetch('/api/log', { cache: 'no-store' });
        if (reply.status < 200 || reply.status > 299) throw new Error();
        const body = await reply.json();
        const lines = (body && body.lines) || [];
        view.textContent = lines.length ? lines.join('\n') : 'Журнал пуст';
      } catch (e) {
        view.textContent = 'Не удалось прочитать журнал';
      }
      view.scrollTop = view.scrollHeight;
    };
    openModal('log', (box) => {
      box.appendChild(el('h3', 'modal-title', 'Журнал лаунчера'));
      box.appendChild(el('p', 'modal-text', 'Если что-то не работает — пришлите этот текст администрации проекта.'));
      view = el('pre', 'log-view selectable');
      box.appendChild(view);
      const row = modalButtons(box);
      const reload = button('btn', 'Обновить', 'refresh');
      reload.addEventListener('click', load);
      const copy = button('btn', 'Скопировать', 'copy');
      copy.addEventListener('click', () => copyText(view.textContent, 'Журнал скопирован'));
      const close = button('btn primary', 'Закрыть');
      close.addEventListener('click', closeModal);
      row.append(reload, copy, close);
    }, { wide: true });
    load();
  }

  // ---- server details window ------------------------------------------------------------------------

  const RULE_LABELS = {
    version: 'Версия клиента', mapname: 'Карта', weburl: 'Сайт', worldtime: 'Время в игре',
    weather: 'Погода', lagcomp: 'Лагокомпенсация', artwork: 'Свои модели', allowed_clients: 'Подходящие клиенты',
  };
  // Shortened by the tests through the page address (?serverEvery=…); 6 seconds otherwise.
  const SERVER_EVERY = Number(new URLSearchParams(location.search).get('serverEvery')) || 6000;
  function openServerWindow(key) {
    let open = true;
    let timer = 0;
    let content = null;
    let playersTop = 0;
    const load = async () => {
      clearTimeout(timer);
      timer = 0;
      try {
        const body = await getEnvelope('/api/server?' + new URLSearchParams({ key }));
        if (!open) return;
        if (body.ok === false) {
          content.replaceChildren(el('div', 'srv-error', body.error || 'Не получилось'));
        } else {
          drawDetails(body.data || {});
        }
      } catch (e) {
        // A failed request keeps what is shown.
      }
      // Loads may overlap (a press of "Обновить" during one): the schedule stays single.
      clearTimeout(timer);
      if (open) timer = setTimeout(load, SERVER_EVERY);
    };
    const drawDetails = (d) => {
      const list = content.querySelector('.players');
      if (list) playersTop = list.scrollTop;
      content.replaceChildren();
      const head = el('div', 'sd-head');
      head.appendChild(el('i', 'dot ' + (d.up ? 'green' : 'red')));
      const names = el('div', 'sd-names');
      names.append(el('b', 'sd-name', d.name || ''), el('span', 'muted', d.up ? d.hostname || d.address : 'Сервер не отвечает'));
      const addr = button('addr', d.address || '', 'copy');
      addr.title = 'Скопировать адрес';
      addr.addEventListener('click', () => copyText(d.address || '', 'Адрес сервера скопирован'));
      head.append(names, addr);
      const tiles = el('div', 'tiles four');
      const tile = (value, label, cls) => {
        const t = el('div', 'tile' + (cls ? ' ' + cls : ''));
        t.append(el('b', 'selectable', value), el('span', '', label));
        tiles.appendChild(t);
      };
      tile(d.up ? count(d.online) + ' / ' + count(d.max) : '—', 'игроков в сети');
      tile(d.up ? ping(d.ping) : '—', 'пинг', d.up && d.ping >= 180 ? 'bad' : '');
      tile(d.up && d.mode ? d.mode : '—', 'режим');
      tile(d.up && d.language ? d.language : '—', 'язык');
      const cols = el('div', 'sd-cols');
      const about = el('div', 'sd-col');
      about.appendChild(el('h4', '', 'О сервере'));
      const rules = el('div', 'rules');
      for (const r of d.rules || []) {
        if (!r.value) continue;
        const row = el('div', 'kv');
        const label = el('span', '', RULE_LABELS[r.name] || r.name);
        const value = el('b', 'selectable', r.value);
        // A long name or value is cut on the screen; the whole text shows on hover.
        label.title = label.textContent;
        value.title = r.value;
        row.append(label, value);
        rules.appendChild(row);
      }
      if (d.locked) {
        const row = el('div', 'kv');
        row.append(el('span', '', 'Вход'), el('b', 'selectable', 'по паролю'));
        rules.appendChild(row);
      }
      if (!rules.children.length) {
        rules.appendChild(el('div', 'muted', d.up
          ? 'Сервер не сообщил о себе подробностей.'
          : 'Сервер сейчас не отвечает. Возможно, идут технические работы — попробуйте чуть позже.'));
      }
      about.appendChild(rules);
      const people = el('div', 'sd-col');
      const ph = el('h4', '', 'Игроки');
      if (d.up) ph.appendChild(el('span', 'muted', count(d.online) + ' в сети'));
      people.appendChild(ph);
      const players = el('div', 'players');
      for (const p of d.players || []) {
        const row = el('div', 'kv');
        row.append(el('span', 'selectable', p.name), el('b', 'selectable', count(p.score)));
        players.appendChild(row);
      }
      if (!players.children.length) {
        // A SA-MP server lists its players only while it has fewer than a hundred; below that an empty
        // list means the server did not send it this time.
        players.appendChild(el('div', 'muted', !d.up
          ? 'Нет данных'
          : d.online === 0
            ? 'Сейчас на сервере никого нет — станьте первым!'
            : d.online >= 100
              ? 'Сервер показывает список, только пока игроков меньше ста. Сейчас в сети ' + count(d.online) + '.'
              : 'Сервер не прислал список игроков — попробуйте обновить. Сейчас в сети ' + count(d.online) + '.'));
      }
      people.appendChild(players);
      cols.append(about, people);
      content.append(head, tiles, cols);
      players.scrollTop = playersTop;
    };
    openModal('server', (box) => {
      content = el('div', 'sd');
      const wait = el('div', 'waiting');
      wait.append(el('i', 'spinner'), el('span', '', 'Спрашиваем сервер…'));
      content.appendChild(wait);
      box.appendChild(content);
      const row = modalButtons(box);
      const reload = button('btn', 'Обновить', 'refresh');
      reload.addEventListener('click', load);
      const close = button('btn primary', 'Закрыть');
      close.addEventListener('click', closeModal);
      row.append(reload, close);
    }, {
      wide: true,
      cleanup: () => {
        open = false;
        clearTimeout(timer);
      },
    });
    load();
  }
  $('srv-more').addEventListener('click', () => {
    const r = S && (S.servers || []).find((x) => x.selected && !x.soon);
    if (r) openServerWindow(r.key);
  });
  $('servers').addEventListener('dblclick', (e) => {
    const row = e.target.closest('.srv[data-key]');
    if (row) openServerWindow(row.dataset.key);
  });

  // ---- launcher update window -----------------------------------------------------------------------

  function renderUpdateWindow() {
    const u = S.update;
    if (!u) {
      renderCache.delete('updwin');
      if (modal.kind === 'update') closeModal();
      return;
    }
    if (modal.kind === 'update') {
      if (changed('updwin', u)) drawUpdate(u);
      return;
    }
    if (modal.kind) return;
    if (dismissedUpdate === u.version && !u.required) return;
    if (['downloading', 'checking', 'running'].includes(S.phase)) return;
    renderCache.delete('updwin');
    openModal('update', (box) => {
      changed('updwin', u);
      drawUpdate(u, box);
    });
  }
  function drawUpdate(u, into) {
    const box = into || $('modal');
    box.replaceChildren();
    box.appendChild(el('h3', 'modal-title', 'Новая версия лаунчера — ' + u.version));
    if (u.busy) {
      box.appendChild(el('p', 'modal-text', 'Скачиваем обновление. Лаунчер перезапустится сам.'));
      const bar = el('div', 'bar');
      const fill = el('i');
      fill.style.width = (u.size > 0 ? Math.min(100, (u.done * 100) / u.size) : 0) + '%';
      bar.appendChild(fill);
      box.append(bar, el('div', 'muted upd-count', size(u.done) + ' из ' + size(u.size)));
      return;
    }
    box.appendChild(el('p', 'modal-text', u.required
      ? 'Это обязательное обновление: без него играть не получится. Оно займёт меньше минуты.'
      : 'Обновление займёт меньше минуты. Лаунчер перезапустится сам.'));
    if (u.notes) box.appendChild(el('div', 'notes-box', u.notes));
    if (u.failed) {
      box.appendChild(el('div', 'note gold', 'Автоматически обновиться не получилось. Попробуйте ещё раз или скачайте новый лаунчер с сайта проекта.'));
    }
    const row = modalButtons(box);
    if (!u.required) {
      const later = button('btn', 'Позже');
      later.addEventListener('click', () => {
        dismissedUpdate = u.version;
        closeModal();
      });
      row.appendChild(later);
    }
    if (u.failed && S.links && S.links.site) {
      const site = button('btn', 'Открыть сайт', 'site');
      site.addEventListener('click', () => quiet(act('open', { link: 'site' })));
      row.appendChild(site);
    }
    const go = button('btn primary', u.failed ? 'Повторить' : 'Обновить', 'down');
    go.addEventListener('click', () => quiet(act('update')));
    row.appendChild(go);
  }

  // ---- what's new -----------------------------------------------------------------------------------

  const WHATS_NEW = {
    '1.1.0': [
      ['down', 'Установщик', () => word('installer_news', 'Лаунчер ставится в пару кликов, появляется на рабочем столе и в меню «Пуск», а удаляется через «Приложения» Windows.')],
      ['info', 'Подробности о сервере', 'Пинг, карта, версия клиента и список игроков — кнопка «Подробнее» над списком серверов.'],
      ['image', 'Скриншоты', 'Снимки, сделанные в игре клавишей F8, теперь можно смотреть прямо в лаунчере.'],
      ['gear', 'Настройки игры', 'Ограничение кадров, размер чата и другие настройки клиента — в один клик, без правки файлов.'],
      ['forum', 'Новости внутри лаунчера', 'Новость открывается целиком, не уводя в браузер.'],
      ['palette', 'Цвет оформления', 'Шесть цветов на выбор в настройках, а при загрузке — график скорости.'],
    ],
  };
  // The table's versions and the launcher's own compare as numbers: the built-in block spells "1.1" what
  // the table keys as "1.1.0".
  function versionKey(v) {
    const parts = String(v || '').split('.');
    while (parts.length > 1 && /^0+$/.test(parts[parts.length - 1])) parts.pop();
    return parts.map((p) => (/^\d+$/.test(p) ? String(Number(p)) : p)).join('.');
  }
  function whatsNewRows(version) {
    const key = versionKey(version);
    const found = Object.keys(WHATS_NEW).find((k) => versionKey(k) === key);
    return found ? WHATS_NEW[found] : null;
  }
  function renderWhatsNew() {
    if (whatsNewOffered || !S.whats_new || modal.kind || S.phase === 'boot') return;
    whatsNewOffered = true;
    const acknowledge = () => quiet(call('set', { k: 'seen_version', v: '1' })).then(quickPoll);
    if (!whatsNewRows(S.version)) {
      quiet(call('set', { k: 'seen_version', v: '1' }));
      return;
    }
    openWhatsNew('Лаунчер обновился. Вот что в нём появилось:', true, acknowledge);
  }
  function openWhatsNew(text, automatic, acknowledge) {
    const rows = whatsNewRows(S.version) || [];
    openModal('whatsnew', (box) => {
      const title = el('h3', 'modal-title', 'Что нового');
      title.appendChild(el('span', 'chip', 'версия ' + S.version));
      box.append(title, el('p', 'modal-text', text));
      const list = el('div', 'wn-rows');
      for (const [iconName, head, body] of rows) {
        const row = el('div', 'wn-row');
        const ic = el('span', 'wn-ico');
        ic.appendChild(icon(iconName));
        const txt = el('div', 'wn-text');
        txt.append(el('b', '', head), el('small', '', typeof body === 'function' ? body() : body));
        row.append(ic, txt);
        list.appendChild(row);
      }
      box.appendChild(list);
      const btns = modalButtons(box);
      const ok = button('btn primary', 'Отлично');
      ok.addEventListener('click', closeModal);
      btns.appendChild(ok);
    }, { cleanup: automatic ? acknowledge : null });
  }

  // ---- copying --------------------------------------------------------------------------------------

  async function copyText(text, okText) {
    let done = false;
    try {
      if (navigator.clipboard && navigator.clipboard.writeText) {
        await navigator.clipboard.writeText(text);
        done = true;
      }
    } catch (e) {
      done = false;
    }
    if (!done) {
      const area = el('textarea', 'hidden-copy');
      area.value = text;
      document.body.appendChild(area);
      area.select();
      try {
        done = document.execCommand('copy');
      } catch (e) {
        done = false;
      }
      area.remove();
    }
    if (done) toast('ok', okText);
    else toast('err', 'Не удалось скопировать');
  }

  // ---- pointer and keyboard -------------------------------------------------------------------------

  document.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || b.disabled) return;
    if (b.dataset.tab) setPage(b.dataset.tab);
    else if (b.dataset.link) quiet(act('open', { link: b.dataset.link }));
    else if (b.dataset.key) quiet(act('set', { k: 'server', v: b.dataset.key }));
    else if (b.dataset.nick) {
      clearTimeout(nickTimer);
      nickTimer = 0;
      $('nick').value = b.dataset.nick;
      saveNick();
      render();
    } else if (b.dataset.news) openNews(Number(b.dataset.news));
    else if (b.dataset.shot) openShot(b.dataset.shot);
    else if (b.dataset.accent) quiet(act('set', { k: 'accent', v: b.dataset.accent }));
    else if (b.dataset.gswitch && gameSettings) sendGameSetting(b.dataset.gswitch, gameSettings[b.dataset.gswitch] ? '0' : '1');
    else if (b.dataset.aux) auxClick(b.dataset.aux);
    else if (b.dataset.switch && S) quiet(act('set', { k: b.dataset.switch, v: S.settings[b.dataset.switch] ? '0' : '1' }));
    else if (b.dataset.v && b.parentElement.dataset.seg) quiet(act('set', { k: b.parentElement.dataset.seg, v: b.dataset.v }));
  });
  $('news-pill').addEventListener('click', () => setPage('news'));

  document.addEventListener('keydown', (e) => {
    const k = e.key;
    if (k === 'Escape') {
      if (modal.kind && modal.kind !== 'update') {
        e.preventDefault();
        closeModal();
      }
      return;
    }
    if (modal.key && !e.defaultPrevented) modal.key(e);
    const ctrl = e.ctrlKey || e.metaKey;
    // By the key's place as well as its letter: with a Russian layout Ctrl+R arrives as 'к', yet the web
    // view still reloads on it.
    const browserKey = ['r', 'f', 'p', 'u'].includes(k.toLowerCase()) || ['KeyR', 'KeyF', 'KeyP', 'KeyU'].includes(e.code);
    if (k === 'F5' || (ctrl && browserKey)) {
      e.preventDefault();
      if (k === 'F5' && !e.repeat && !modal.kind && S) {
        quiet(act('refresh'));
        if (page === 'shots') fetchShots(false);
        refreshToast();
      }
    }
  });
  document.addEventListener('contextmenu', (e) => {
    if (!e.target.closest('input, textarea, .log-view, .path, .path-box, .read-text')) e.preventDefault();
  });
  document.addEventListener('dragstart', (e) => e.preventDefault());
  // A hidden window stops its loops: the looping animations pause (their frames would still be computed),
  // the speed graph waits, and the poll slows to the hidden period.
  function noteVisibility() {
    document.documentElement.toggleAttribute('data-asleep', document.hidden);
  }
  document.addEventListener('visibilitychange', () => {
    noteVisibility();
    if (document.hidden) return;
    if (renderDue || graphStale) render();
    quickPoll();
  });
  noteVisibility();

  if (MEASURE) {
    window.zarvekMeasure = {
      draw(snapshot) {
        S = snapshot;
        noteSpeed();
        renderRegions();
      },
    };
  }
  poll();
})();
