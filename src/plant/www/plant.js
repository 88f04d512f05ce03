// The page polls the service's JSON and redraws; no data is ever put into the
// page as HTML, only as text.
'use strict';

const token = new URLSearchParams(location.search).get('token');
const standsEvery = 3000;
const shiftEvery = 15000;
let shiftByStand = new Map();
let chart = null;

function api(path) {
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  return fetch(path, { headers, cache: 'no-store' }).then((r) => {
    if (!r.ok) {
      return r.text().then((t) => { throw new Error(t.trim() || ('ошибка ' + r.status)); });
    }
    return r.json();
  });
}

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

function ago(seconds) {
  if (seconds < 0) return 'никогда';
  if (seconds < 60) return seconds + ' с назад';
  if (seconds < 3600) return Math.floor(seconds / 60) + ' мин назад';
  return Math.floor(seconds / 3600) + ' ч назад';
}

function problem(text) {
  const p = document.getElementById('problem');
  p.hidden = !text;
  p.textContent = text || '';
}

let silentAfter = 60;
// A program that still writes its row and says its stand is in trouble is an
// error; a row nobody writes any more is silence, whatever it said last.
function standState(s) {
  const rowFresh = s.sinceUpdateSeconds >= 0 && s.sinceUpdateSeconds <= silentAfter;
  if (s.error && rowFresh) return ['error', 'ошибка'];
  if (s.silent) return ['silent', 'нет связи'];
  if (s.error) return ['error', 'ошибка'];
  return ['ok', 'в работе'];
}

function shiftCounts(name) {
  const f = shiftByStand.get(name);
  return f ? { programmed: f.programmed + f.reprogrammed, failed: f.failedProgramming, passed: f.passed }
           : { programmed: 0, failed: 0, passed: 0 };
}

function tile(s) {
  const [state, badge] = standState(s);
  const t = el('article', undefined, 'tile');
  t.dataset.stand = s.name;
  t.dataset.state = state;
  const h = el('h2');
  h.append(el('span', (s.standNumber ? 'Стенд ' + s.standNumber + ' · ' : '') + s.name), el('span', badge, 'badge'));
  t.append(h);
  const dl = el('dl');
  const rows = [['Порт', s.port], ['Состояние', s.state], ['Ток', s.current], ['Серийный номер', s.serial],
                ['Опрос', ago(s.sincePollSeconds)], ['Событие', ago(s.sinceEventSeconds)]];
  for (const [k, v] of rows) dl.append(el('dt', k), el('dd', v || '—'));
  t.append(dl);
  const c = shiftCounts(s.name);
  t.dataset.programmed = c.programmed;
  t.dataset.failed = c.failed;
  t.dataset.passed = c.passed;
  t.append(el('div', 'За смену: запрограммировано ' + c.programmed + ', ошибок ' + c.failed +
                     ', прошли ' + c.passed, 'counts'));
  return t;
}

let lastStands = [];
function drawStands(stands) {
  lastStands = stands;
  const box = document.getElementById('stands');
  const sorted = stands.slice().sort((a, b) =>
    (parseInt(a.standNumber, 10) || 1e9) - (parseInt(b.standNumber, 10) || 1e9) || a.name.localeCompare(b.name));
  box.replaceChildren(...sorted.map(tile));
  if (!document.body.dataset.renderedMs) document.body.dataset.renderedMs = Math.round(performance.now());
}

function pollStands() {
  api('api/stands').then((j) => {
    silentAfter = j.silentAfterSeconds;
    drawStands(j.stands);
    problem('');
    document.getElementById('updated').textContent = 'обновлено ' + new Date().toLocaleTimeString('ru-RU');
  }).catch((e) => problem(e.message)).finally(() => setTimeout(pollStands, standsEvery));
}

function drawShift(j) {
  shiftByStand = new Map(j.stands.map((s) => [s.stand, s]));
  document.getElementById('shift-period').textContent = j.from + ' — ' + j.to;
  const body = document.querySelector('#shift tbody');
  body.replaceChildren(...j.stands.map((s) => {
    const tr = el('tr');
    const c = shiftCounts(s.stand);
    tr.append(el('td', s.stand), el('td', c.programmed, 'n'), el('td', c.failed, 'n'), el('td', c.passed, 'n'));
    return tr;
  }));
  const t = j.total || { programmed: 0, reprogrammed: 0, failedProgramming: 0, passed: 0 };
  const tr = el('tr');
  tr.append(el('td', 'Всего'), el('td', t.programmed + t.reprogrammed, 'n'), el('td', t.failedProgramming, 'n'),
            el('td', t.passed, 'n'));
  document.querySelector('#shift tfoot').replaceChildren(tr);
  drawStands(lastStands);
}

function drawYield(j) {
  document.getElementById('yield-total').textContent = j.boards
    ? 'за смену ' + Math.round(j.yield * 1000) / 10 + ' % из ' + j.boards + ' плат' : 'плат пока нет';
  const labels = j.hours.map((h) => h.hour);
  const values = j.hours.map((h) => Math.round(h.yield * 1000) / 10);
  if (typeof Chart === 'undefined') return;
  if (!chart) {
    chart = new Chart(document.getElementById('yield-chart'), {
      type: 'bar',
      data: { labels, datasets: [{ label: 'выход с первого раза, %', data: values, backgroundColor: '#3f7cac' }] },
      options: { animation: false, responsive: false, scales: { y: { min: 0, max: 100 } },
                 plugins: { legend: { display: false } } },
    });
  } else {
    chart.data.labels = labels;
    chart.data.datasets[0].data = values;
    chart.update();
  }
}

function pollShift() {
  Promise.all([api('api/shift'), api('api/yield')]).then(([s, y]) => {
    drawShift(s);
    drawYield(y);
  }).catch((e) => problem(e.message)).finally(() => setTimeout(pollShift, shiftEvery));
}

function search(ev) {
  ev.preventDefault();
  const sn = document.getElementById('sn').value.trim();
  const status = document.getElementById('search-status');
  const table = document.getElementById('history');
  status.textContent = 'ищу…';
  api('api/serial?sn=' + encodeURIComponent(sn)).then((j) => {
    status.textContent = j.rows.length ? 'строк: ' + j.rows.length : 'не найдено';
    table.hidden = !j.rows.length;
    document.querySelector('#history tbody').replaceChildren(...j.rows.map((r) => {
      const tr = el('tr', undefined, r.refused ? 'refused' : '');
      tr.dataset.serial = r.serial;
      if (r.refused) {
        const td = el('td', 'не принята базой: ' + r.raw);
        td.colSpan = 6;
        tr.append(td);
      } else {
        tr.append(el('td', r.date), el('td', r.time), el('td', r.stand), el('td', r.action), el('td', r.current),
                  el('td', r.result));
      }
      return tr;
    }));
  }).catch((e) => { status.textContent = e.message; table.hidden = true; });
}

document.getElementById('search').addEventListener('submit', search);
// ?sn= in the address searches at once: a link to a board's history.
const initialSerial = new URLSearchParams(location.search).get('sn');
if (initialSerial) {
  document.getElementById('sn').value = initialSerial;
  search(new Event('submit'));
}
pollShift();
pollStands();
