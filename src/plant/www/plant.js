// The page polls the service's JSON and redraws; no data is ever put into the
// page as HTML, only as text.
'use strict';

const token = new URLSearchParams(location.search).get('token');
const standsEvery = 3000;
const shiftEvery = 15000;
let shiftByStand = new Map();
let testsByStand = new Map();
let chart = null;
let paretoChart = null;
let lastFailures = null;
const serviceEvery = 15000;

function api(path) {
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  return fetch(path, { headers, cache: 'no-store' }).then((r) => {
    if (!r.ok) {
      return r.text().then((t) => { throw new Error(t.trim() || ('ошибка ' + r.status)); });
    }
    return r.json();
  });
}

// The report is a page of its own: the token goes in its address.
function linkReports() {
  const a = document.getElementById('shift-report');
  if (a && token) a.href = 'report/shift?token=' + encodeURIComponent(token);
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
  const t = testsByStand.get(name);
  const c = f ? { programmed: f.programmed + f.reprogrammed, failed: f.failedProgramming, passed: f.passed }
              : { programmed: 0, failed: 0, passed: 0 };
  c.testFailed = t ? t.notPassed : 0;
  return c;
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
  t.dataset.testfailed = c.testFailed;
  t.append(el('div', 'За смену: запрограммировано ' + c.programmed + ', ошибок ' + c.failed +
                     ', прошли ' + c.passed, 'counts'));
  const tf = el('div', 'Не прошли тест: ' + c.testFailed, 'counts test-failed');
  if (c.testFailed > 0) tf.classList.add('some');
  t.append(tf);
  t.append(firmwareLine(s));
  return t;
}

// The image last uploaded: its hash's first 8 characters and the file's name.
function firmwareLine(s) {
  const line = el('div', 'Прошивка: ', 'firmware');
  if (!s.imageSha256) {
    line.append('неизвестна');
    return line;
  }
  line.append(el('code', s.imageSha256.slice(0, 8)), ' ' + (s.firmwareFile || ''));
  line.title = 'образ ' + s.imageSha256 + '\nфайл ' + (s.firmwareFile || '') + ' (' + (s.fileSha256 || '') + ')' +
    (s.firmwareUploaded ? '\nзагружена ' + s.firmwareUploaded : '') +
    (s.firmwareUploadedBy ? ', ' + s.firmwareUploadedBy : '');
  return line;
}

// A stand whose image is other than the one most stands have (the service
// says which) stands out, and says which one that is.
function markImages(stands, tiles) {
  const counts = new Map();
  for (const s of stands) if (s.imageSha256) counts.set(s.imageSha256, (counts.get(s.imageSha256) || 0) + 1);
  const sorted = [...counts.entries()].sort((a, b) => b[1] - a[1]);
  const common = sorted.length ? sorted[0][0] : null;
  tiles.forEach((t, i) => {
    const s = stands[i];
    if (!s.imageSha256) return;
    t.dataset.image = s.imageSha256.slice(0, 8);
    if (s.imageDiffers) {
      t.classList.add('image-differs');
      t.title = 'Прошивка отличается от той, что на большинстве стендов' +
        (common ? ' (' + common.slice(0, 8) + ')' : '') + ': здесь ' + s.imageSha256.slice(0, 8);
    }
  });
}

let lastStands = [];
function drawStands(stands) {
  lastStands = stands;
  const box = document.getElementById('stands');
  const sorted = stands.slice().sort((a, b) =>
    (parseInt(a.standNumber, 10) || 1e9) - (parseInt(b.standNumber, 10) || 1e9) || a.name.localeCompare(b.name));
  const tiles = sorted.map(tile);
  markImages(sorted, tiles);
  box.replaceChildren(...tiles);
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

function drawShift(j, failures) {
  shiftByStand = new Map(j.stands.map((s) => [s.stand, s]));
  testsByStand = new Map(failures.stands.map((s) => [s.stand, s]));
  document.getElementById('shift-period').textContent = j.from + ' — ' + j.to;
  // A stand that only tested (no journal line yet) still has its row.
  const names = [...new Set([...shiftByStand.keys(), ...testsByStand.keys()])].sort((a, b) => a.localeCompare(b));
  const body = document.querySelector('#shift tbody');
  body.replaceChildren(...names.map((name) => {
    const tr = el('tr');
    const c = shiftCounts(name);
    tr.append(el('td', name), el('td', c.programmed, 'n'), el('td', c.failed, 'n'), el('td', c.passed, 'n'),
              el('td', c.testFailed, 'n'));
    return tr;
  }));
  const t = j.total || { programmed: 0, reprogrammed: 0, failedProgramming: 0, passed: 0 };
  const tr = el('tr');
  tr.append(el('td', 'Всего'), el('td', t.programmed + t.reprogrammed, 'n'), el('td', t.failedProgramming, 'n'),
            el('td', t.passed, 'n'), el('td', failures.total.notPassed, 'n'));
  document.querySelector('#shift tfoot').replaceChildren(tr);
  drawStands(lastStands);
}

function percent(share) {
  return (Math.round(share * 1000) / 10).toLocaleString('ru-RU') + ' %';
}

// Bars of failed runs, most first, and the line of their cumulative share.
function drawFailures(j) {
  lastFailures = j;
  const by = document.getElementById('failures-by').value;
  const f = j[by];
  const t = j.total;
  document.getElementById('failures-total').textContent = f.failed
    ? f.failed + ' из ' + (t.passed + t.notPassed) + ' плат' : 'отказов нет';
  document.getElementById('failures-key').textContent = by === 'byStage' ? 'Этап' : 'Функция';
  const name = (i) => (by === 'byStage' ? i.stage + (i.text ? ' ' + i.text : '') : i.text);
  const body = document.querySelector('#failures tbody');
  body.replaceChildren(...f.items.map((i) => {
    const tr = el('tr');
    tr.dataset.key = name(i);
    tr.dataset.count = i.count;
    tr.dataset.cumulative = Math.round(i.cumulative * 1000) / 10;
    tr.append(el('td', name(i)), el('td', i.count, 'n'), el('td', percent(i.share), 'n'),
              el('td', percent(i.cumulative), 'n'));
    return tr;
  }));
  const labels = f.items.map((i) => { const n = name(i); return n.length > 18 ? n.slice(0, 17) + '…' : n; });
  const counts = f.items.map((i) => i.count);
  const cumulative = f.items.map((i) => Math.round(i.cumulative * 1000) / 10);
  if (typeof Chart === 'undefined') return;
  // By function a run may fail several: the share can pass 100 %.
  const top = Math.max(100, Math.ceil(Math.max(0, ...cumulative) / 10) * 10);
  if (!paretoChart) {
    paretoChart = new Chart(document.getElementById('failures-chart'), {
      type: 'bar',
      data: { labels, datasets: [
        { type: 'line', label: 'накопленная доля, %', data: cumulative, yAxisID: 'share', borderColor: '#21405e',
          backgroundColor: '#21405e', order: 1 },
        { type: 'bar', label: 'отказов', data: counts, yAxisID: 'y', backgroundColor: '#c0504d', order: 2 },
      ] },
      options: { animation: false, responsive: false,
                 scales: { y: { beginAtZero: true, ticks: { precision: 0 } },
                           share: { position: 'right', min: 0, max: top, grid: { drawOnChartArea: false } } },
                 plugins: { legend: { labels: { boxWidth: 12 } } } },
    });
  } else {
    paretoChart.data.labels = labels;
    paretoChart.data.datasets[0].data = cumulative;
    paretoChart.data.datasets[1].data = counts;
    paretoChart.options.scales.share.max = top;
    paretoChart.update();
  }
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
  Promise.all([api('api/shift'), api('api/yield'), api('api/failures')]).then(([s, y, f]) => {
    drawShift(s, f);
    drawYield(y);
    drawFailures(f);
  }).catch((e) => problem(e.message)).finally(() => setTimeout(pollShift, shiftEvery));
}

const serviceActionWords = {
  sign_in: 'вход в сервис', firmware_upload: 'загрузка прошивки', firmware_compare: 'сравнение прошивки',
  stand_number: 'номер стенда', board_version: 'версия платы', serial_range: 'диапазон серийных номеров',
  serial_write: 'запись серийного номера', port_change: 'смена порта',
};
const serviceResultWords = {
  ok: 'выполнено', match: 'совпадает', written: 'записано', accepted: 'вход выполнен', refused: 'отказ',
  open: 'порт открыт', not_open: 'порт не открыт', taken: 'принят стендом', not_taken: 'не принят стендом',
  eprom_write_failed: 'ошибка записи EEPROM', flash_write_failed: 'ошибка записи FLASH',
  eprom_read_failed: 'ошибка чтения EEPROM', flash_read_failed: 'ошибка чтения FLASH',
  fuses_differ: 'фьюзы отличаются', length_differs: 'длина отличается', flash_differs: 'FLASH отличается',
  write_failed: 'ошибка записи', restart_failed: 'стенд не перезапустился', no_report: 'стенд не ответил',
};
const serviceGoodResults = new Set(['ok', 'match', 'written', 'accepted', 'open', 'taken']);

function serviceDetails(a) {
  const parts = [];
  if (a.file || a.fileSha256) {
    parts.push('файл ' + (a.file || '') + (a.fileSha256 ? ' (' + a.fileSha256.slice(0, 8) + ')' : ''));
  }
  if (a.imageSha256) parts.push('образ ' + a.imageSha256.slice(0, 8) + (a.blocks >= 0 ? ', блоков ' + a.blocks : ''));
  if (a.before !== undefined || a.after !== undefined) parts.push((a.before || '—') + ' → ' + (a.after || '—'));
  return parts.join('; ');
}

function serviceRow(a) {
  const tr = el('tr');
  tr.dataset.stand = a.stand;
  if (!a.readable) {
    tr.className = 'refused';
    const td = el('td', 'строка сервисного журнала не принята: ' + a.line);
    td.colSpan = 5;
    tr.append(el('td', ''), td);
    return tr;
  }
  tr.dataset.action = a.action;
  tr.dataset.result = a.result;
  if (!serviceGoodResults.has(a.result)) tr.className = 'failed';
  const who = a.person ? a.person : a.osUser + ' (пользователь ОС)';
  const details = serviceDetails(a);
  const d = el('td', details);
  d.title = [a.fileSha256 ? 'файл sha256 ' + a.fileSha256 : '', a.imageSha256 ? 'образ sha256 ' + a.imageSha256 : '']
    .filter((x) => x).join('\n');
  tr.append(el('td', a.time), el('td', a.stand), el('td', who), el('td', serviceActionWords[a.action] || a.action),
            el('td', serviceResultWords[a.result] || a.result, 'result'), d);
  return tr;
}

function drawService(j) {
  document.getElementById('service-period').textContent = j.from ? 'с ' + j.from : '';
  const rows = j.actions.slice().reverse().map(serviceRow);  // the latest first
  document.querySelector('#service tbody').replaceChildren(...rows);
  document.getElementById('service').hidden = !rows.length;
  document.getElementById('service-none').hidden = rows.length > 0;
}

function pollService() {
  api('api/service').then(drawService).catch((e) => problem(e.message))
    .finally(() => setTimeout(pollService, serviceEvery));
}

// "dd.MM.yyyy" and "HH:mm:ss" as a text that sorts by time.
function sortKey(date, time) {
  const d = (date || '').split('.');
  return d.length === 3 ? d[2] + '-' + d[1] + '-' + d[0] + ' ' + (time || '') : '~';
}

function journalRow(r) {
  const tr = el('tr', undefined, r.refused ? 'refused' : '');
  tr.dataset.serial = r.serial;
  tr.dataset.kind = 'journal';
  if (r.refused) {
    const td = el('td', 'не принята базой: ' + r.raw);
    td.colSpan = 6;
    tr.append(td);
  } else {
    tr.append(el('td', r.date), el('td', r.time), el('td', r.stand), el('td', r.action), el('td', r.current),
              el('td', r.result));
  }
  return tr;
}

const outcomeWords = { passed: 'пройден', not_passed: 'не пройден', interrupted: 'прерван (не отказ)' };

function runRow(r, serial) {
  const tr = el('tr', undefined, 'run');
  tr.dataset.kind = 'run';
  if (!r.readable) {
    tr.classList.add('refused');
    tr.dataset.serial = serial;
    const td = el('td', 'прогон теста не принят базой: ' + r.line);
    td.colSpan = 6;
    tr.append(td);
    return tr;
  }
  tr.dataset.serial = r.serial;
  tr.dataset.outcome = r.outcome;
  tr.classList.add(r.outcome);
  const last = r.stages.length ? r.stages[r.stages.length - 1] : null;
  let result = outcomeWords[r.outcome] || r.outcome;
  if (r.outcome !== 'passed' && r.lastStage >= 0) {
    result += ', этап ' + r.lastStage + (r.lastStageText ? ' «' + r.lastStageText + '»' : '');
  }
  if (r.failed.length) result += '; не прошли: ' + r.failed.join(', ');
  const stages = r.stages.map((s) => s.stage + ': ' + (Math.round(s.ms / 100) / 10).toLocaleString('ru-RU') + ' с')
    .join(', ');
  const action = el('td', 'Тест, ' + (Math.round(r.durationMs / 100) / 10).toLocaleString('ru-RU') + ' с');
  action.title = 'этапы: ' + stages;
  tr.append(el('td', r.date), el('td', r.time), el('td', r.stand), action,
            el('td', last ? (last.current + ' ' + last.unit).trim() : ''), el('td', result));
  return tr;
}

function search(ev) {
  ev.preventDefault();
  const sn = document.getElementById('sn').value.trim();
  const status = document.getElementById('search-status');
  const table = document.getElementById('history');
  status.textContent = 'ищу…';
  api('api/serial?sn=' + encodeURIComponent(sn)).then((j) => {
    const runs = j.runs || [];
    const found = j.rows.length + runs.length;
    status.textContent = found ? 'строк журнала: ' + j.rows.length + ', прогонов теста: ' + runs.length : 'не найдено';
    table.hidden = !found;
    // Journal lines and test runs in one story, by the stand's clock; what
    // has no time stays at the end in its order.
    const items = j.rows.map((r) => ({ at: sortKey(r.date, r.time), row: journalRow(r) }))
      .concat(runs.map((r) => ({ at: r.readable ? sortKey(r.date, r.time) : '~', row: runRow(r, j.serial) })));
    items.sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
    document.querySelector('#history tbody').replaceChildren(...items.map((i) => i.row));
  }).catch((e) => { status.textContent = e.message; table.hidden = true; });
}

document.getElementById('search').addEventListener('submit', search);
document.getElementById('failures-by').addEventListener('change', () => { if (lastFailures) drawFailures(lastFailures); });
// ?sn= in the address searches at once: a link to a board's history.
const initialSerial = new URLSearchParams(location.search).get('sn');
if (initialSerial) {
  document.getElementById('sn').value = initialSerial;
  search(new Event('submit'));
}
linkReports();
pollShift();
pollStands();
pollService();
