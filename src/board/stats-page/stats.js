// The statistics page: waiting times and desk load drawn from /stats/data.json for the range and
// the service points in the address, so a link shows what its sender saw. Text from the server
// only ever goes into the page through textContent.
'use strict';

(() => {
  const REFRESH_MS = 60000; // a range that holds today is read again this often
  const FETCH_TIMEOUT_MS = 20000;
  const MESSAGE_LIMIT = 500; // characters of a server's error shown
  const PRINT_WIDTH_PX = 680; // A4 less its margins, at 96 px to the inch
  const PRINT_HEIGHT_PX = 270;
  const COLOURS = ['#1f5fbf', '#e8871e', '#2a9d5c', '#c23b3b', '#7b4fb8', '#8c6239', '#d45a9e',
    '#5f6b73', '#a8a21c', '#1ba3b5'];
  const MEDIAN_COLOUR = '#1f5fbf';
  const P90_COLOUR = '#f0a030';

  // What the page did, for tests and a look from the browser's console.
  const record = { loads: 0, error: '', data: null, query: '', refreshScheduled: false };
  window.varnelStats = record;

  const byId = (id) => document.getElementById(id);
  const counts = new Intl.NumberFormat('th-TH');
  const dayFormat = new Intl.DateTimeFormat('th-TH',
    { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
  const shortDayFormat = new Intl.DateTimeFormat('th-TH',
    { day: 'numeric', month: 'short', timeZone: 'UTC' });
  const charts = {};
  let generation = 0;
  let refreshTimer = null;
  let fontsReady = null;

  // ---- dates, as "YYYY-MM-DD" in the hospital's calendar day

  const isoDay = (date) => [date.getUTCFullYear(), String(date.getUTCMonth() + 1).padStart(2, '0'),
    String(date.getUTCDate()).padStart(2, '0')].join('-');
  const parseDay = (day) => {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day || '');
    return match ? new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]))) : null;
  };
  const addDays = (day, n) => {
    const date = parseDay(day);
    date.setUTCDate(date.getUTCDate() + n);
    return isoDay(date);
  };
  const localToday = () => {
    const now = new Date();
    return isoDay(new Date(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate())));
  };
  // The server's today once it has answered: the browser's clock may be off.
  const today = () => record.data?.today || localToday();
  const showDay = (day) => {
    const date = parseDay(day);
    return date ? dayFormat.format(date) : day;
  };

  // ---- the address: from, to and points

  // Points are separated by commas; one holding a comma or a quote is quoted as in CSV.
  const splitPoints = (text) => {
    const points = [];
    let current = '';
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (quoted) {
        if (c === '"' && text[i + 1] === '"') {
          current += c;
          i++;
        } else if (c === '"') {
          quoted = false;
        } else {
          current += c;
        }
      } else if (c === '"' && !current.trim()) {
        current = '';
        quoted = true;
      } else if (c === ',') {
        points.push(current);
        current = '';
      } else {
        current += c;
      }
    }
    points.push(current);
    return points.map((p) => p.trim()).filter(Boolean);
  };
  const joinPoints = (points) => points
    .map((p) => (/[",]/.test(p) ? `"${p.replace(/"/g, '""')}"` : p)).join(',');

  const readAddress = () => {
    const params = new URLSearchParams(location.search);
    const points = splitPoints(params.get('points') || '');
    return { from: params.get('from') || '', to: params.get('to') || '', points };
  };

  const queryOf = ({ from, to, points }) => {
    const params = new URLSearchParams();
    if (from) params.set('from', from);
    if (to) params.set('to', to);
    if (points.length) params.set('points', joinPoints(points));
    const query = params.toString();
    return query ? '?' + query : '';
  };

  const go = (choice) => {
    history.pushState(null, '', location.pathname + queryOf(choice));
    load();
  };

  const presets = {
    today: () => ({ from: '', to: '' }),
    yesterday: () => {
      const day = addDays(today(), -1);
      return { from: day, to: day };
    },
    week: () => { // weeks start on Monday
      const day = today();
      const weekday = (parseDay(day).getUTCDay() + 6) % 7;
      return { from: addDays(day, -weekday), to: day };
    },
    month: () => ({ from: today().slice(0, 8) + '01', to: today() }),
  };

  // ---- the controls

  const setUpControls = () => {
    for (const button of document.querySelectorAll('[data-range]')) {
      button.addEventListener('click', () => {
        go({ ...readAddress(), ...presets[button.dataset.range]() });
      });
    }
    byId('apply-range').addEventListener('click', () => {
      const from = byId('from').value;
      const to = byId('to').value || from;
      if (!from) return;
      go({ ...readAddress(), from, to });
    });
    byId('all-points').addEventListener('change', () => {
      go({ ...readAddress(), points: [] });
    });
    byId('point-choices').addEventListener('change', () => {
      const points = [...document.querySelectorAll('#point-choices input:checked')]
        .map((box) => box.value);
      go({ ...readAddress(), points });
    });
    byId('print').addEventListener('click', () => window.print());
    window.addEventListener('popstate', load);
    window.addEventListener('beforeprint', () => {
      for (const [name, chart] of Object.entries(charts)) {
        // The points' chart keeps the height its number of points needs.
        const height = name === 'points' ? chart.canvas.parentNode.clientHeight : PRINT_HEIGHT_PX;
        chart.resize(PRINT_WIDTH_PX, height);
      }
    });
    window.addEventListener('afterprint', () => {
      for (const chart of Object.values(charts)) chart.resize();
    });
  };

  const showControls = (address, data) => {
    // A day the address got wrong is left out: the server's message says what it was.
    const from = data?.from || (address.from ? (parseDay(address.from) && address.from) : today());
    const to = data?.to || (address.to ? (parseDay(address.to) && address.to) : today());
    byId('from').value = from || '';
    byId('to').value = to || '';
    const preset = Object.keys(presets).find((name) => {
      const range = presets[name]();
      return (range.from || today()) === from && (range.to || today()) === to;
    });
    for (const button of document.querySelectorAll('[data-range]')) {
      button.classList.toggle('chosen', button.dataset.range === preset);
    }

    const known = (data || record.data)?.all_points || [];
    const names = [...new Set([...known, ...address.points])];
    const choices = byId('point-choices');
    choices.replaceChildren(...names.map((name) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = name;
      box.checked = address.points.includes(name);
      label.append(box, ' ', name);
      return label;
    }));
    byId('all-points').checked = address.points.length === 0;

    const query = queryOf(address);
    byId('summary-csv').href = '/stats/summary.csv' + query;
    byId('calls-csv').href = '/stats/calls.csv' + query;

    byId('heading-range').textContent = !from || !to ? ''
      : from === to ? `วันที่ ${showDay(from)}` : `ช่วงวันที่ ${showDay(from)} – ${showDay(to)}`;
    byId('heading-points').textContent = 'จุดบริการ: ' +
      (address.points.length ? address.points.join(' · ') : 'ทุกจุด');
  };

  // ---- figures

  const minutes = (value) => (value === null || value === undefined ? '–' : value.toFixed(1));
  const percent = (value) => (value === null || value === undefined ? '–' : value.toFixed(1) + '%');
  const count = (value) => (value === null || value === undefined ? '–' : counts.format(value));

  const showHospital = (data) => {
    const { hospital } = data;
    byId('h-visits').textContent = count(hospital.visits);
    byId('h-calls').textContent = count(hospital.calls);
    byId('h-median').textContent = minutes(hospital.until_last_call.median);
    byId('h-p90').textContent = minutes(hospital.until_last_call.p90);
    byId('h-excluded').textContent = count(hospital.excluded);
  };

  const showTable = (data) => {
    const heads = document.querySelectorAll('#wait-columns .within');
    data.thresholds.forEach((threshold, i) => {
      if (heads[i]) heads[i].textContent = `ภายใน ${threshold} นาที`;
    });
    const rows = data.per_point.map((point) => {
      const row = document.createElement('tr');
      const cells = [
        point.service_point, count(point.visits), count(point.calls), count(point.recalls),
        count(point.called_3_or_more), minutes(point.wait.median), minutes(point.wait.p90),
        minutes(point.wait.mean), ...[0, 1, 2].map((i) => percent(point.wait.within[i])),
        minutes(point.since_registration.median), count(point.excluded),
      ];
      cells.forEach((text, i) => {
        const cell = document.createElement(i === 0 ? 'th' : 'td');
        if (i === 0) cell.scope = 'row';
        if (i === 5) cell.className = 'headline';
        cell.textContent = text;
        row.append(cell);
      });
      return row;
    });
    byId('points-rows').replaceChildren(...rows);
    byId('no-calls').hidden = rows.length > 0;
  };

  // ---- charts

  const hourLabel = (hour) => String(hour).padStart(2, '0') + ':00';

  // The hours from the first with calls to the last, none left out between.
  const hourSpan = (data) => {
    const hours = [...data.wait_by_hour, ...data.calls_by_hour].map((row) => row.hour);
    if (!hours.length) return [];
    const span = [];
    for (let hour = Math.min(...hours); hour <= Math.max(...hours); hour++) span.push(hour);
    return span;
  };

  // Every day of the range, with or without calls.
  const daySpan = (data) => {
    const days = [];
    if (!parseDay(data.from) || !parseDay(data.to)) return days;
    for (let day = data.from; day <= data.to && days.length <= 366; day = addDays(day, 1)) days.push(day);
    return days;
  };

  const minutesAxis = { beginAtZero: true, title: { display: true, text: 'นาที' } };

  const chartConfigs = (data) => {
    const points = data.per_point;
    const hours = hourSpan(data);
    const waitAt = new Map(data.wait_by_hour.map((row) => [row.hour, row]));
    const deskNames = [...new Set([...data.desks.map((d) => d.desk),
      ...data.calls_by_hour.map((row) => row.desk)])];
    const callsAt = new Map(data.calls_by_hour.map((row) => [`${row.hour}|${row.desk}`, row.calls]));
    const days = daySpan(data);
    const dayAt = new Map(data.daily.map((row) => [row.day, row]));

    return {
      points: {
        type: 'bar',
        data: {
          labels: points.map((p) => p.service_point),
          datasets: [
            { label: 'มัธยฐาน', data: points.map((p) => p.wait.median), backgroundColor: MEDIAN_COLOUR },
            { label: 'เปอร์เซ็นไทล์ที่ 90', data: points.map((p) => p.wait.p90), backgroundColor: P90_COLOUR },
          ],
        },
        options: { indexAxis: 'y', scales: { x: minutesAxis } },
      },
      hours: {
        type: 'bar',
        data: {
          labels: hours.map(hourLabel),
          datasets: [
            { label: 'มัธยฐาน', data: hours.map((h) => waitAt.get(h)?.median ?? null), backgroundColor: MEDIAN_COLOUR, order: 2 },
            { type: 'line', label: 'เปอร์เซ็นไทล์ที่ 90', data: hours.map((h) => waitAt.get(h)?.p90 ?? null),
              borderColor: P90_COLOUR, backgroundColor: P90_COLOUR, order: 1 },
          ],
        },
        options: { scales: { y: minutesAxis } },
      },
      desks: {
        type: 'bar',
        data: {
          labels: hours.map(hourLabel),
          datasets: deskNames.map((desk, i) => ({
            label: desk,
            data: hours.map((h) => callsAt.get(`${h}|${desk}`) ?? 0),
            backgroundColor: COLOURS[i % COLOURS.length],
          })),
        },
        options: {
          scales: { x: { stacked: true },
            y: { stacked: true, beginAtZero: true, ticks: { precision: 0 },
              title: { display: true, text: 'ครั้ง' } } },
        },
      },
      daily: {
        type: 'bar',
        data: {
          labels: days.map((day) => shortDayFormat.format(parseDay(day))),
          datasets: [
            { type: 'line', label: 'มัธยฐานเวลารอ', data: days.map((d) => dayAt.get(d)?.wait_median ?? null),
              borderColor: MEDIAN_COLOUR, backgroundColor: MEDIAN_COLOUR, yAxisID: 'y', order: 1 },
            { type: 'line', label: 'เปอร์เซ็นไทล์ที่ 90', data: days.map((d) => dayAt.get(d)?.wait_p90 ?? null),
              borderColor: P90_COLOUR, backgroundColor: P90_COLOUR, yAxisID: 'y', order: 2 },
            { label: 'การเรียก', data: days.map((d) => dayAt.get(d)?.calls ?? 0),
              backgroundColor: '#c9d3e3', yAxisID: 'calls', order: 3 },
          ],
        },
        options: {
          scales: {
            y: { ...minutesAxis, position: 'left' },
            calls: { beginAtZero: true, position: 'right', grid: { drawOnChartArea: false }, ticks: { precision: 0 },
              title: { display: true, text: 'ครั้ง' } },
          },
        },
      },
    };
  };

  const showCharts = (data) => {
    // A bar pair per point: many points make the chart taller.
    const rows = data.per_point.length;
    byId('chart-points').parentNode.style.height = `${Math.min(60, Math.max(22, 4 + rows * 1.8))}rem`;
    for (const [name, config] of Object.entries(chartConfigs(data))) {
      const chart = charts[name];
      if (chart) { // a refresh: the same chart and options, new figures
        chart.data = config.data;
        chart.update('none');
      } else {
        charts[name] = new window.Chart(byId('chart-' + name), config);
      }
    }
  };

  const setUpCharts = () => {
    const { defaults } = window.Chart;
    defaults.font.family = 'BoardThai, sans-serif';
    defaults.font.size = 14;
    defaults.color = '#1d2733';
    defaults.animation = false;
    defaults.maintainAspectRatio = false;
    defaults.devicePixelRatio = Math.max(window.devicePixelRatio || 1, 2); // sharp on paper too
    defaults.plugins.legend.position = 'bottom';
    defaults.plugins.legend.labels.sort = (a, b) => a.datasetIndex - b.datasetIndex;
    defaults.datasets.line.spanGaps = true;
    // The canvas must not draw with a fallback font before the board's has arrived.
    fontsReady = Promise.all([document.fonts.load('14px BoardThai'), document.fonts.load('bold 14px BoardThai')])
      .catch(() => {});
  };

  // ---- reading the figures

  const showMessage = (text) => {
    const message = byId('message');
    message.textContent = text;
    message.hidden = !text;
    record.error = text;
  };

  const includesToday = (address, data) => (data ? data.to >= data.today
    : !address.to || address.to >= localToday());

  const schedule = (address, data) => {
    clearTimeout(refreshTimer);
    record.refreshScheduled = includesToday(address, data);
    if (record.refreshScheduled) refreshTimer = setTimeout(load, REFRESH_MS);
  };

  async function fetchData(query) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), FETCH_TIMEOUT_MS);
    try {
      const response = await fetch('/stats/data.json' + query,
        { cache: 'no-store', signal: controller.signal });
      if (!response.ok) {
        const text = (await response.text()).trim().slice(0, MESSAGE_LIMIT);
        return { status: response.status, text };
      }
      return { status: response.status, data: await response.json() };
    } finally {
      clearTimeout(timer);
    }
  }

  async function load() {
    const mine = ++generation;
    const address = readAddress();
    const query = queryOf(address);
    record.query = query;
    showControls(address, null);
    let answer;
    try {
      answer = await fetchData(query);
    } catch {
      answer = { status: 0 };
    }
    await fontsReady;
    if (mine !== generation) return; // the address changed meanwhile

    if (answer.data) {
      record.data = answer.data;
      showMessage('');
      showControls(address, answer.data);
      showHospital(answer.data);
      showTable(answer.data);
      byId('content').hidden = false;
      byId('charts').hidden = answer.data.hospital.calls === 0;
      if (window.Chart) showCharts(answer.data);
      byId('status').textContent = `ปรับปรุงเมื่อ ${new Date().toLocaleTimeString('th-TH')}` +
        (includesToday(address, answer.data) ? ' · ปรับปรุงเองทุก 1 นาที' : '');
      record.loads += 1;
      schedule(address, answer.data);
      return;
    }

    showControls(address, null);
    if (answer.status === 400) {
      byId('content').hidden = true;
      showMessage(`ช่วงวันหรือจุดบริการไม่ถูกต้อง: ${answer.text}`);
      return; // the same address would get the same answer
    }
    showMessage(answer.status === 0
      ? 'ติดต่อเครื่องแม่ข่ายสถิติไม่ได้ จะลองใหม่ทุก 1 นาที' +
        (byId('content').hidden ? '' : ' (ตัวเลขที่เห็นอยู่เป็นข้อมูลครั้งก่อน)')
      : `เครื่องแม่ข่ายสถิติตอบข้อผิดพลาด (${answer.status}): ${answer.text || 'ไม่มีรายละเอียด'}`);
    clearTimeout(refreshTimer);
    refreshTimer = setTimeout(load, REFRESH_MS);
    record.refreshScheduled = true;
  }

  setUpControls();
  if (window.Chart) {
    setUpCharts();
  } else {
    showMessage('โหลดส่วนวาดกราฟไม่ได้');
  }
  load();
})();
