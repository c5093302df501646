// The installer and uninstaller page. It keeps no state of its own beyond what it needs to draw: the
// wizard's State comes from /api/setup/state, every action goes to /api/setup/do, and whatever an action
// did shows up in the state fetched right after it.
'use strict';

const GUARD = '1';
const RING_LENGTH = 326.73;
const TIP_EVERY_MS = 2600;
const TIPS = {
  install: [
    'Лаунчер сам скачает игру и будет обновлять её перед каждым входом.',
    'Связь оборвалась? Загрузка продолжится с того же места.',
    'Кнопка «Проверить файлы» чинит игру, если что-то сломалось.',
    'Скриншоты из игры открываются прямо в лаунчере — на отдельной вкладке.',
    'Онлайн, пинг и список игроков видны ещё до входа на сервер.',
    'В настройках можно выбрать один из шести цветов оформления.',
  ],
  uninstall: [
    'Удаляем только то, что поставил лаунчер. Ваши файлы остаются на месте.',
    'Передумаете — установщик всегда лежит на сайте проекта.',
  ],
};
const BURST_COLOURS = ['#35c3ff', '#2fd18a', '#f2b93b', '#ffffff', '#1f8fff'];

const $ = (id) => document.getElementById(id);
const win = $('win');
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

let last = null;       // the last State received
let screenKey = '';    // the screen shown
let busy = false;      // a guarded action is in flight
let tipTimer = 0;
let tipIndex = 0;
let celebrated = false;

// ---- sizes and words ---------------------------------------------------------------------------

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;

function humanSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n >= GiB) {
    const v = n / GiB;
    return (v >= 10 ? String(Math.round(v)) : v.toFixed(1).replace('.', ',')) + ' ГБ';
  }
  if (n >= MiB) {
    return Math.round(n / MiB) + ' МБ';
  }
  return Math.max(1, Math.round(n / KiB)) + ' КБ';
}

function plural(n, one, few, many) {
  const last1 = n % 10;
  const last2 = n % 100;
  if (last1 === 1 && last2 !== 11) return one;
  if (last1 >= 2 && last1 <= 4 && (last2 < 12 || last2 > 14)) return few;
  return many;
}

// The texts that name the system's own places come with the state, from the build for that system;
// without them the Windows texts stand.
function word(s, key, fallback) {
  const w = s && s.words;
  return (w && typeof w[key] === 'string' && w[key]) || fallback;
}

// ---- talking to the wizard ---------------------------------------------------------------------

async function fetchState() {
  const reply = await fetch('/api/setup/state', { cache: 'no-store' });
  if (!reply.ok) throw new Error('state ' + reply.status);
  return reply.json();
}

// Fetches the state and redraws; a failure keeps the last state on screen.
async function refresh() {
  try {
    last = await fetchState();
    draw();
  } catch (e) {
    // The next poll tries again.
  }
}

function actionURL(action, params) {
  let url = '/api/setup/do?a=' + encodeURIComponent(action);
  for (const [k, v] of Object.entries(params || {})) {
    url += '&' + encodeURIComponent(k) + '=' + encodeURIComponent(v);
  }
  return url;
}

// Sends an action; the reply is read but never shown. Network and parse failures count as not ok.
async function send(action, params) {
  try {
    const reply = await fetch(actionURL(action, params), {
      method: 'POST',
      cache: 'no-store',
      headers: { 'X-Zarvek': GUARD },
    });
    const body = await reply.json();
    return body.ok === true;
  } catch (e) {
    return false;
  }
}

async function act(action, params) {
  const ok = await send(action, params);
  await refresh();
  return ok;
}

// pick_dir, start and back: one at a time; a second one while the first is in flight is dropped.
async function guarded(work) {
  if (busy) return;
  busy = true;
  draw();
  try {
    await work();
  } finally {
    busy = false;
    await refresh();
  }
}

async function pollLoop() {
  await refresh();
  const working = last && last.step === 'working';
  setTimeout(pollLoop, working ? 160 : 700);
}

// ---- drawing -----------------------------------------------------------------------------------

function modeOf(s) {
  return s && s.mode === 'uninstall' ? 'uninstall' : 'install';
}

function showPath(el, path) {
  // The left-to-right mark keeps the path reading normally inside the right-to-left cut.
  el.textContent = '\u200E' + (path || '');
  el.title = path || '';
}

function draw() {
  const s = last;
  if (!s) return;
  const mode = modeOf(s);
  win.dataset.mode = mode;
  win.dataset.step = s.step;
  document.title = mode === 'uninstall' ? 'ZARVEK PROJECT — удаление' : 'ZARVEK PROJECT — установка';

  $('version').textContent =
    'Лаунчер · версия ' + (mode === 'uninstall' && s.installed ? s.installed : s.version);

  const position = s.step === 'welcome' ? 0 : s.step === 'done' ? 2 : 1;
  Array.from($('dashes').children).forEach((dash, i) => {
    dash.classList.toggle('on', i === position);
    dash.classList.toggle('past', i < position);
  });
  $('btn-close').disabled = s.step === 'working';

  for (const input of document.querySelectorAll('input[data-opt]')) {
    input.checked = !!(s.opts && s.opts[input.dataset.opt]);
  }
  const menuText = document.querySelector('input[data-opt=menu] ~ .switch-text');
  menuText.textContent = word(s, 'menu_shortcut', 'Ярлык в меню «Пуск»');

  drawInstallWelcome(s);
  drawUninstallWelcome(s);
  drawWorking(s);
  drawDone(s);
  drawError(s);

  const key = s.step === 'welcome' ? mode + '-welcome' : s.step;
  if (key !== screenKey) {
    showScreen(key);
  }
}

function showScreen(key) {
  const previous = screenKey;
  screenKey = key;
  for (const screen of document.querySelectorAll('.screen')) {
    const shown = screen.dataset.screen === key;
    screen.hidden = !shown;
    screen.classList.remove('enter');
    if (shown) {
      void screen.offsetWidth; // restarts the slide-in
      screen.classList.add('enter');
    }
  }
  if (key === 'working') startTips();
  else if (previous === 'working') stopTips();
  if (key === 'done') celebrate();
}

function drawInstallWelcome(s) {
  $('iw-title').textContent = s.upgrade ? 'Обновление лаунчера' : 'Установка лаунчера';
  $('iw-sub').textContent = s.upgrade
    ? 'Настройки, ник и скачанная игра останутся на месте.'
    : 'Пара секунд — и можно играть. Права администратора не нужны.';
  showPath($('iw-path'), s.dir);
  const hint = $('iw-hint');
  if (s.dir_error) {
    hint.textContent = s.dir_error;
    hint.classList.add('bad');
  } else {
    hint.textContent = 'Нужно ' + humanSize(s.need) + (s.free ? ' · свободно ' + humanSize(s.free) : '');
    hint.classList.remove('bad');
  }
  let note = word(s, 'removal_note', 'Удалить лаунчер можно в любой момент через «Приложения» Windows.');
  if (s.upgrade && s.installed) {
    note = s.installed === s.version
      ? 'Уже установлена версия ' + s.installed + ' — поставим заново.'
      : 'Сейчас установлена версия ' + s.installed + '.';
  }
  $('iw-note').textContent = note;
  const start = $('iw-start');
  start.textContent = s.upgrade ? 'Обновить' : 'Установить';
  start.disabled = !!s.dir_error || busy;
  $('iw-change').disabled = busy;
}

function drawUninstallWelcome(s) {
  showPath($('uw-path'), s.dir);
  const game = s.game;
  $('uw-game').hidden = !game;
  if (game) {
    $('uw-game-line').textContent = game.dir + ' · ' + game.files + ' ' +
      plural(game.files, 'файл', 'файла', 'файлов') + ' · ' + humanSize(game.size) +
      '. Файлы, которые лаунчер не ставил, останутся.';
  }
  $('uw-start').disabled = busy;
}

function drawWorking(s) {
  const percent = Math.max(0, Math.min(100, Number(s.percent) || 0));
  $('ring-bar').style.strokeDashoffset = String(RING_LENGTH * (1 - percent / 100));
  $('ring-number').textContent = percent + '%';
  $('wk-title').textContent =
    modeOf(s) === 'uninstall' ? 'Удаляем…' : s.upgrade ? 'Обновляем…' : 'Устанавливаем…';

  const list = $('items');
  const items = s.items || [];
  if (list.children.length !== items.length) {
    list.textContent = '';
    for (let i = 0; i < items.length; i++) {
      const li = document.createElement('li');
      li.className = 'item';
      const icon = document.createElement('span');
      icon.className = 'item-icon';
      for (const name of ['check', 'x', 'dash']) {
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        svg.setAttribute('class', 'i-' + name);
        const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
        use.setAttribute('href', '#i-' + name);
        svg.appendChild(use);
        icon.appendChild(svg);
      }
      const text = document.createElement('span');
      text.className = 'item-text';
      li.append(icon, text);
      list.appendChild(li);
    }
  }
  items.forEach((item, i) => {
    const li = list.children[i];
    const cls = 'item st-' + item.state;
    if (li.className !== cls) li.className = cls;
    const text = li.querySelector('.item-text');
    if (text.textContent !== item.text) text.textContent = item.text;
  });
}

function drawDone(s) {
  const uninstall = modeOf(s) === 'uninstall';
  const launch = $('dn-launch');
  const button = $('dn-button');
  if (uninstall) {
    $('dn-title').textContent = 'Лаунчер удалён';
    $('dn-text').textContent = 'Спасибо, что играли на ZARVEK PROJECT.' +
      (s.removed > 0 ? ' Удалено файлов игры: ' + s.removed + '.' : '') + ' Будем рады видеть вас снова!';
    launch.hidden = true;
    button.textContent = 'Закрыть';
    return;
  }
  $('dn-title').textContent = s.upgrade && s.installed !== s.version ? 'Лаунчер обновлён!' : 'Готово!';
  $('dn-text').textContent = failedStepsText(s) || (s.opts && s.opts.desktop
    ? 'Лаунчер установлен. Ярлык ZARVEK PROJECT ждёт на рабочем столе.'
    : 'Лаунчер установлен и готов к работе.');
  launch.hidden = false;
  button.textContent = s.opts && s.opts.launch ? 'Играть' : 'Готово';
}

// Only the soft steps can fail on the way to done: the shortcuts and the registration. Each says what
// it costs; empty when none failed.
function failedStepsText(s) {
  const failed = (s.items || []).filter((item) => item.state === 'fail');
  if (!failed.length) return '';
  const registerStep = word(s, 'register_step', 'Регистрируем в Windows');
  const parts = [];
  const shortcut = failed.some((item) => item.text !== registerStep);
  if (shortcut) parts.push('ярлык создать не удалось');
  if (failed.some((item) => item.text === registerStep)) {
    parts.push('шаг «' + registerStep + '» не прошёл — ' +
      word(s, 'unregistered', 'в «Приложениях» Windows лаунчера не будет, и удалить его оттуда не получится'));
  }
  return 'Лаунчер установлен, но ' + parts.join(', а ') + '.' + (shortcut ? ' Запустить его можно прямо отсюда.' : '');
}

function drawError(s) {
  $('er-text').textContent = s.error || '';
  $('er-retry').hidden = !s.retry;
  $('er-retry').disabled = busy;
}

// ---- tips and the celebration ------------------------------------------------------------------

function showTip() {
  const tips = TIPS[modeOf(last)];
  const el = $('tip');
  el.textContent = tips[tipIndex % tips.length];
  el.classList.remove('fresh');
  void el.offsetWidth;
  el.classList.add('fresh');
}

function startTips() {
  stopTips();
  tipIndex = 0;
  showTip();
  tipTimer = setInterval(() => {
    tipIndex++;
    showTip();
  }, TIP_EVERY_MS);
}

function stopTips() {
  if (tipTimer) clearInterval(tipTimer);
  tipTimer = 0;
}

function celebrate() {
  const screen = document.querySelector('.screen-done');
  screen.classList.add('drawn');
  if (celebrated) return;
  celebrated = true;
  const burst = $('burst');
  burst.textContent = '';
  const quick = reducedMotion.matches;
  for (let i = 0; i < 16; i++) {
    const square = document.createElement('i');
    square.style.background = BURST_COLOURS[i % BURST_COLOURS.length];
    burst.appendChild(square);
    const angle = (2 * Math.PI * i) / 16 + Math.random() * 0.3;
    const distance = 58 + Math.random() * 34;
    const x = Math.cos(angle) * distance;
    const y = Math.sin(angle) * distance;
    square.animate(
      [
        { transform: 'translate(0, 0) rotate(0deg)', opacity: 1 },
        { transform: 'translate(' + x + 'px, ' + y + 'px) rotate(260deg)', opacity: 0 },
      ],
      { duration: quick ? 10 : 900, delay: quick ? 0 : 550, easing: 'cubic-bezier(0.2, 0.7, 0.3, 1)', fill: 'both' },
    );
  }
}

// ---- the art panel -----------------------------------------------------------------------------

function makeDots() {
  const dots = $('dots');
  for (let i = 0; i < 16; i++) {
    const dot = document.createElement('span');
    dot.className = 'dot';
    const size = 2 + Math.random() * 4;
    const duration = 6 + Math.random() * 8;
    dot.style.width = size + 'px';
    dot.style.height = size + 'px';
    dot.style.left = (4 + Math.random() * 92) + '%';
    dot.style.animationDuration = duration + 's';
    dot.style.animationDelay = -(Math.random() * 12) + 's';
    dot.style.setProperty('--o', String(0.3 + Math.random() * 0.5));
    dots.appendChild(dot);
  }
}

function followPointer(event) {
  const x = (event.clientX / window.innerWidth - 0.5) * -10;
  const y = (event.clientY / window.innerHeight - 0.5) * -6;
  $('hero-move').style.transform = 'translate(' + x.toFixed(2) + 'px, ' + y.toFixed(2) + 'px)';
}

// ---- input -------------------------------------------------------------------------------------

function quit() {
  if (last && last.step === 'working') return;
  act('quit');
}

function mainButton() {
  if (!last) return null;
  if (screenKey === 'install-welcome') return $('iw-start');
  if (screenKey === 'done') return $('dn-button');
  if (screenKey === 'error') return $('er-retry');
  return null;
}

function onKey(event) {
  if (event.key === 'Escape') {
    event.preventDefault();
    quit();
    return;
  }
  if (event.key === 'Enter') {
    const focused = document.activeElement;
    if (focused && focused.tagName === 'BUTTON') return;
    const button = mainButton();
    if (button && !button.disabled && !button.hidden && button.offsetParent !== null) {
      event.preventDefault();
      button.click();
    }
  }
}

function wire() {
  $('btn-min').addEventListener('click', () => act('minimize'));
  $('btn-close').addEventListener('click', quit);
  $('iw-change').addEventListener('click', () => guarded(() => send('pick_dir')));
  $('iw-start').addEventListener('click', () => guarded(() => send('start')));
  $('uw-start').addEventListener('click', () => guarded(() => send('start')));
  $('uw-cancel').addEventListener('click', () => act('quit'));
  $('er-close').addEventListener('click', () => act('quit'));
  $('er-retry').addEventListener('click', () => guarded(async () => {
    await send('back');
    await refresh();
    await send('start');
  }));
  $('dn-button').addEventListener('click', () => act('finish'));
  for (const input of document.querySelectorAll('input[data-opt]')) {
    input.addEventListener('change', () => act('set_opt', { k: input.dataset.opt, v: input.checked ? '1' : '0' }));
  }
  const badge = $('badge');
  badge.addEventListener('click', () => {
    badge.classList.remove('spin');
    void badge.offsetWidth;
    badge.classList.add('spin');
  });
  badge.addEventListener('animationend', () => badge.classList.remove('spin'));
  // A picture that cannot be shown leaves its place empty rather than a broken-image sign.
  for (const img of document.querySelectorAll('img')) {
    const hide = () => { img.style.visibility = 'hidden'; };
    img.addEventListener('error', hide);
    if (img.complete && img.naturalWidth === 0) hide();
  }
  document.addEventListener('keydown', onKey);
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  document.addEventListener('dragstart', (event) => event.preventDefault());
  document.addEventListener('selectstart', (event) => event.preventDefault());
  window.addEventListener('mousemove', followPointer);
}

makeDots();
wire();
pollLoop();
