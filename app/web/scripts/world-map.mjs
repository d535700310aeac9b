// Builds the setup page's world map tables (src/setup/worldMapData.ts) from the Natural Earth
// country shapes that the world-atlas package ships (public domain). Run once with
// `node scripts/world-map.mjs`; the output is committed and the page never derives it at run time.
//
// Grid: 180 columns × 71 rows of 2° cells, longitude -180..180, latitude 84°N..58°S. A cell belongs
// to the country whose shape holds its centre; land of countries without an ISO code goes to "--".
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const COLUMNS = 180;
const ROWS = 71;
const TOP_LAT = 84;
const STEP = 2;

const topo = JSON.parse(
  readFileSync(fileURLToPath(new URL('../node_modules/world-atlas/countries-50m.json', import.meta.url)), 'utf8'),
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
const polygonsOf = (g) =>
  g.type === 'Polygon' ? [g.arcs.map(ring)] : g.type === 'MultiPolygon' ? g.arcs.map((p) => p.map(ring)) : [];

const inRing = (x, y, pts) => {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i];
    const [xj, yj] = pts[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};
const inPolygon = (x, y, rings) => inRing(x, y, rings[0]) && !rings.slice(1).some((r) => inRing(x, y, r));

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
    const lat = TOP_LAT - (row + 0.5) * STEP;
    const shape = shapes.find((s) => s.polygons.some((p) => inPolygon(lon, lat, p)));
    if (!shape) continue;
    const key = shape.code ?? '--';
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push([col, row]);
  }

const b36 = (n) => n.toString(36).padStart(2, '0');
const dots = {};
const markers = {};
for (const [code, list] of [...cells].sort(([a], [b]) => (a < b ? -1 : 1))) {
  dots[code] = list.map(([c, r]) => b36(c) + b36(r)).join('');
  if (code === '--') continue;
  const mean = (i) => Math.round((list.reduce((s, p) => s + p[i], 0) / list.length) * 10) / 10;
  markers[code] = [mean(0), mean(1)];
}
// Small countries and islands without a whole cell still get a marker at their position.
for (const s of shapes) {
  if (!s.code || markers[s.code]) continue;
  const pts = s.polygons.flatMap((p) => p[0]);
  if (!pts.length) continue;
  const lon = pts.reduce((a, p) => a + p[0], 0) / pts.length;
  const lat = pts.reduce((a, p) => a + p[1], 0) / pts.length;
  markers[s.code] = [
    Math.round(((lon + 180) / STEP - 0.5) * 10) / 10,
    Math.round(((TOP_LAT - lat) / STEP - 0.5) * 10) / 10,
  ];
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
