// Builds the setup page's world map tables (src/setup/worldMapData.ts) from the Natural Earth
// country shapes that the world-atlas package ships (public domain). Run once with
// `node scripts/world-map.mjs`; the output is committed and the page never derives it at run time.
//
// Grid: 180 columns of 2° (column c at longitude -179 + 2c) by 71 rows, one for each second degree
// of latitude from 84°N to 56°S (row r at latitude 84 - 2r). A cell belongs to the country whose
// shape holds its point; land of countries without an ISO code goes to "--". The 1:110m shapes are
// used: the finer ones add islands that no cell of 2° holds, and slivers of coast that would give
// neighbours each other's dots.
//
// Markers: a country with dots has its marker at the middle of its dots; a country too small for a
// dot of its own has one at the middle of its shape when the shape covers at least 60 % of a cell
// (smaller ones would ring their neighbours' dots rather than point at themselves).
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const COLUMNS = 180;
const ROWS = 71;
const TOP_LAT = 84;
const STEP = 2;
const MARKER_MIN_AREA = 0.6 * STEP * STEP; // square degrees

const topo = JSON.parse(
  readFileSync(fileURLToPath(new URL('../node_modules/world-atlas/countries-110m.json', import.meta.url)), 'utf8'),
);

// TopoJSON arcs: quantised, delta-encoded positions.
const [sx, sy] = topo.transform.scale;
const [tx, ty] = topo.transform.translate;
const arcs = topo.arcs.map((arc) => {
  let x = 0;
  let y = 0;
  return arc.map(([dx, dy]) => {
    x += dx;
    y += dy;
    return [x * sx + tx, y * sy + ty];
  });
});
const ring = (indexes) => {
  const points = [];
  for (const i of indexes) {
    const arc = i >= 0 ? arcs[i] : arcs[~i].slice().reverse();
    points.push(...(points.length ? arc.slice(1) : arc));
  }
  return points;
};
// A ring that crosses the 180° line jumps from about +180 to about -180 between two points; drawn
// flat, that edge would run across the whole map. Such a ring is unrolled into one piece (its
// longitudes continue past ±180), and a ring that goes round a pole is closed along that pole.
const unwrap = (pts) => {
  let shift = 0;
  let jumps = 0;
  const out = pts.map(([x, y], i) => {
    if (i > 0) {
      const dx = x - pts[i - 1][0];
      if (Math.abs(dx) > 180) {
        shift -= 360 * Math.sign(dx);
        jumps++;
      }
    }
    return [x + shift, y];
  });
  if (shift !== 0) {
    const pole = out.reduce((a, p) => a + p[1], 0) / out.length < 0 ? -90 : 90;
    out.push([out[out.length - 1][0], pole], [out[0][0], pole]);
  }
  return { pts: out, crosses: jumps > 0 };
};
const polygonsOf = (g) =>
  (g.type === 'Polygon' ? [g.arcs] : g.type === 'MultiPolygon' ? g.arcs : []).map((p) => p.map((r) => unwrap(ring(r))));

const inRing = (x, y, pts) => {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i];
    const [xj, yj] = pts[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};
// An unrolled ring may hold a point at its longitude one turn further east or west.
const inUnwrapped = (x, y, r) =>
  inRing(x, y, r.pts) || (r.crosses && (inRing(x + 360, y, r.pts) || inRing(x - 360, y, r.pts)));
const inPolygon = (x, y, rings) => inUnwrapped(x, y, rings[0]) && !rings.slice(1).some((r) => inUnwrapped(x, y, r));

// Country names of the shapes to ISO codes, through the English region names.
const names = new Intl.DisplayNames(['en'], { type: 'region', fallback: 'none' });
const byName = new Map();
// Codes that are not current countries (withdrawn, reserved or groupings) never name a shape.
const NOT_COUNTRIES = new Set(
  'AC AN BU CP CQ CS DD DG DY EA EU EZ FX HV IC NH NT QO QU RH SU TA TP UK UN VD XA XB YD YU ZR ZZ'.split(' '),
);
for (let a = 65; a < 91; a++)
  for (let b = 65; b < 91; b++) {
    const code = String.fromCharCode(a, b);
    let name;
    try {
      name = names.of(code);
    } catch {
      name = undefined;
    }
    if (name && name !== code && !NOT_COUNTRIES.has(code) && !byName.has(name)) byName.set(name, code);
  }
const ALIASES = {
  'United States of America': 'US',
  'Dem. Rep. Congo': 'CD',
  Congo: 'CG',
  'Central African Rep.': 'CF',
  'S. Sudan': 'SS',
  'Eq. Guinea': 'GQ',
  'W. Sahara': 'EH',
  "Côte d'Ivoire": 'CI',
  'Bosnia and Herz.': 'BA',
  Macedonia: 'MK',
  'North Macedonia': 'MK',
  'Czech Rep.': 'CZ',
  Czechia: 'CZ',
  'Dominican Rep.': 'DO',
  'Falkland Is.': 'FK',
  'Fr. S. Antarctic Lands': 'TF',
  'Solomon Is.': 'SB',
  Myanmar: 'MM',
  'Timor-Leste': 'TL',
  'North Korea': 'KP',
  'South Korea': 'KR',
  eSwatini: 'SZ',
  Palestine: 'PS',
  Kosovo: 'XK',
  Taiwan: 'TW',
  Antarctica: 'AQ',
  'Cabo Verde': 'CV',
  'São Tomé and Principe': 'ST',
  'Turks and Caicos Is.': 'TC',
  'Cayman Is.': 'KY',
  'British Virgin Is.': 'VG',
  'U.S. Virgin Is.': 'VI',
  'N. Mariana Is.': 'MP',
  'Marshall Is.': 'MH',
  'Faeroe Is.': 'FO',
  'Cook Is.': 'CK',
  'Wallis and Futuna Is.': 'WF',
  'Fr. Polynesia': 'PF',
  'St. Kitts and Nevis': 'KN',
  'St. Vin. and Gren.': 'VC',
  'St. Pierre and Miquelon': 'PM',
  'Antigua and Barb.': 'AG',
  'Heard I. and McDonald Is.': 'HM',
  'S. Geo. and the Is.': 'GS',
  'Br. Indian Ocean Ter.': 'IO',
  Micronesia: 'FM',
  'Saint Helena': 'SH',
  Åland: 'AX',
  'Pitcairn Is.': 'PN',
  'Norfolk Island': 'NF',
  'Sint Maarten': 'SX',
  'St-Martin': 'MF',
  'St-Barthélemy': 'BL',
  'Hong Kong': 'HK',
  Macao: 'MO',
  Vatican: 'VA',
  Brunei: 'BN',
  Curaçao: 'CW',
  Turkey: 'TR',
  'Trinidad and Tobago': 'TT',
  'Saint Lucia': 'LC',
};
const codeOf = (name) => ALIASES[name] ?? byName.get(name) ?? null;

const shapes = topo.objects.countries.geometries.map((g) => ({
  code: codeOf(g.properties?.name ?? ''),
  polygons: polygonsOf(g),
}));

const cells = new Map(); // code -> [[col,row]]
for (let row = 0; row < ROWS; row++)
  for (let col = 0; col < COLUMNS; col++) {
    const lon = -180 + (col + 0.5) * STEP;
    const lat = TOP_LAT - row * STEP;
    const shape = shapes.find((s) => s.polygons.some((p) => inPolygon(lon, lat, p)));
    if (!shape) continue;
    const key = shape.code ?? '--';
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push([col, row]);
  }

const b36 = (n) => n.toString(36).padStart(2, '0');
const tenths = (v) => Math.round(v * 10) / 10;
const area = (pts) => {
  let a = 0;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) a += (pts[j][0] - pts[i][0]) * (pts[j][1] + pts[i][1]);
  return Math.abs(a) / 2;
};
// A country's columns taken round the map from the end of its widest empty stretch, so the
// middle of a country on both sides of the 180° line lies beside it.
const unrollColumns = (cols) => {
  const used = [...new Set(cols)].sort((a, b) => a - b);
  let start = used[0];
  let widest = used[0] + COLUMNS - used[used.length - 1];
  for (let i = 1; i < used.length; i++)
    if (used[i] - used[i - 1] > widest) {
      widest = used[i] - used[i - 1];
      start = used[i];
    }
  return cols.map((c) => (c < start ? c + COLUMNS : c));
};
const dots = {};
const markers = {};
for (const [code, list] of [...cells].sort(([a], [b]) => (a < b ? -1 : 1))) {
  dots[code] = list.map(([c, r]) => b36(c) + b36(r)).join('');
  if (code === '--') continue;
  const cols = unrollColumns(list.map((p) => p[0]));
  const col = (cols.reduce((a, c) => a + c, 0) / cols.length) % COLUMNS;
  const row = list.reduce((a, p) => a + p[1], 0) / list.length;
  markers[code] = [tenths(col), tenths(row)];
}
for (const s of shapes) {
  if (!s.code || markers[s.code]) continue;
  const outlines = s.polygons.map((p) => p[0].pts);
  if (outlines.reduce((a, pts) => a + area(pts), 0) < MARKER_MIN_AREA) continue;
  // Longitudes taken the shorter way round from the first point, so islands on both sides of the
  // 180° line average to a point beside them, not to the far side of the world.
  const pts = outlines.flat();
  const ref = pts[0][0];
  const lon = pts.reduce((a, p) => a + p[0] + 360 * Math.round((ref - p[0]) / 360), 0) / pts.length;
  const lat = pts.reduce((a, p) => a + p[1], 0) / pts.length;
  const col = ((((lon + 180) / STEP - 0.5) % COLUMNS) + COLUMNS) % COLUMNS;
  markers[s.code] = [tenths(col), tenths((TOP_LAT - lat) / STEP)];
}
const sortedMarkers = Object.fromEntries(Object.entries(markers).sort(([a], [b]) => (a < b ? -1 : 1)));

const total = Object.values(dots).reduce((n, s) => n + s.length / 4, 0);
const out = `// Generated by scripts/world-map.mjs from the Natural Earth shapes of the world-atlas package.
// Do not edit by hand. ${total} dots; ${Object.keys(dots).length - 1} countries with dots, ${Object.keys(sortedMarkers).length} with a marker.

/** Country code ("--": land of no listed country) to its cells, four base-36 digits each (column, row). */
export const WORLD_DOTS: Readonly<Record<string, string>> = ${JSON.stringify(dots, null, 2)};

/** Country code to its marker position [column, row] in cell units. */
export const WORLD_MARKERS: Readonly<Record<string, readonly [number, number]>> = ${JSON.stringify(sortedMarkers)};
`;
writeFileSync(fileURLToPath(new URL('../src/setup/worldMapData.ts', import.meta.url)), out);
console.log(`dots ${total}, countries ${Object.keys(dots).length - 1}, markers ${Object.keys(sortedMarkers).length}`);
const unknown = topo.objects.countries.geometries
  .filter((g) => !codeOf(g.properties?.name ?? ''))
  .map((g) => g.properties?.name);
if (unknown.length) console.log('without a code:', unknown.join(', '));
