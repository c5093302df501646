'use strict';
// A small status page over the launcher's API: polls the state document and sends guarded actions.

const GUARD = '1';
const phaseText = {
  boot: 'Подключение к сайту проекта…',
  unavailable: 'Сборка игры недоступна',
  install: 'Игра не установлена',
  update: 'Доступно обновление игры',
  checking: 'Проверка файлов…',
  downloading: 'Загрузка…',
  paused: 'Загрузка приостановлена',
  error: 'Ошибка установки',
  ready: 'Игра готова к запуску',
  running: 'Игра запущена',
};
const actionsByPhase = {
  install: ['install', 'refresh'],
  update: ['install', 'verify', 'refresh'],
  checking: ['pause', 'cancel'],
  downloading: ['pause', 'cancel'],
  paused: ['resume', 'cancel'],
  error: ['resume', 'cancel', 'refresh'],
  ready: ['verify', 'refresh'],
  unavailable: ['refresh'],
  boot: [],
  running: [],
};
const shownToasts = new Set();
let dirTouched = false;

function human(n) {
  const units = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];
  let v = n, u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return (u === 0 ? String(v) : v.toFixed(v < 100 ? 1 : 0).replace('.', ',')) + ' ' + units[u];
}

async function act(action, params = {}) {
  const query = new URLSearchParams({ a: action, ...params });
  const reply = await fetch('/api/do?' + query, { method: 'POST', headers: { 'X-Zarvek': GUARD } });
  const body = await reply.json().catch(() => null);
  if (body && !body.ok) {
    showToast({ id: 'local-' + Date.now(), kind: 'err', text: body.error });
  }
}

function showToast(t) {
  if (shownToasts.has(t.id)) return;
  shownToasts.add(t.id);
  const li = document.createElement('li');
  li.textContent = t.text;
  if (t.kind === 'err') li.className = 'err';
  document.getElementById('toasts').prepend(li);
  setTimeout(() => li.remove(), 20000);
}

function render(s) {
  document.getElementById('project').textContent = s.project;
  document.getElementById('slogan').textContent = s.slogan;
  const announcement = document.getElementById('announcement');
  announcement.hidden = !s.announcement;
  announcement.textContent = s.announcement;
  const notice = document.getElementById('notice');
  notice.hidden = !s.notice;
  notice.textContent = s.notice;
  document.getElementById('phase').textContent = phaseText[s.phase] || s.phase;
  const error = document.getElementById('error');
  error.hidden = !s.error;
  error.textContent = s.error;
  const p = s.progress;
  let share = 0, line = '';
  if (p) {
    share = p.bytes_total > 0 ? p.bytes_done / p.bytes_total : 0;
    line = `${human(p.bytes_done)} из ${human(p.bytes_total)} · файлов ${p.files_done} из ${p.files_total}`;
    if (p.speed > 0) line += ` · ${human(p.speed)}/с`;
  } else if (s.need_files > 0) {
    line = `Нужно скачать: ${human(s.need_bytes)}, файлов ${s.need_files}`;
  } else if (s.game.installed) {
    line = `Версия игры ${s.game.installed}`;
  }
  document.getElementById('bar-fill').style.width = (s.phase === 'ready' ? 100 : share * 100) + '%';
  document.getElementById('progress-text').textContent = line;
  const dir = document.getElementById('dir');
  if (!dirTouched && document.activeElement !== dir) dir.value = s.game.dir;
  dir.placeholder = 'по умолчанию: папка Games/ZARVEK PROJECT в домашней папке';
  const allowed = actionsByPhase[s.phase] || [];
  for (const b of document.querySelectorAll('[data-action]')) {
    b.disabled = !allowed.includes(b.dataset.action);
  }
  document.getElementById('install').textContent = s.fresh || !s.game.installed ? 'Установить' : 'Обновить';
  for (const t of s.toasts) showToast(t);
}

async function poll() {
  try {
    const reply = await fetch('/api/state', { cache: 'no-store' });
    render(await reply.json());
  } catch (e) {
    document.getElementById('phase').textContent = 'Нет связи с лаунчером';
  }
  setTimeout(poll, document.hidden ? 1500 : 400);
}

document.getElementById('dir').addEventListener('input', () => { dirTouched = true; });
for (const b of document.querySelectorAll('[data-action]')) {
  b.addEventListener('click', () => {
    const params = b.dataset.action === 'install' ? { dir: document.getElementById('dir').value } : {};
    act(b.dataset.action, params);
  });
}
poll();
