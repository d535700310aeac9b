// The wizard's rules: step order, the country list, the microphone status as level events
// arrive, the trial box's joining, and the world map tables' form.
import { describe, expect, it } from 'vitest';
import {
  appendDictated,
  COUNTRY_CODES,
  countryOptions,
  micLine,
  nextStep,
  onMicLevel,
  previousStep,
  secondsText,
  type MicStatus,
} from '../../src/setup/logic';
import { WORLD_DOTS, WORLD_MARKERS } from '../../src/setup/worldMapData';

const level = (l: number, seconds = 1) => ({ level: l, seconds, listening: true });

describe('setup steps', () => {
  it('runs welcome → country … usage and back one at a time', () => {
    const order = ['welcome', 'country', 'mic', 'model', 'try', 'usage'] as const;
    for (let i = 0; i < order.length - 1; i++) {
      expect(nextStep(order[i])).toBe(order[i + 1]);
      expect(previousStep(order[i + 1])).toBe(order[i]);
    }
    expect(previousStep('welcome')).toBe('welcome');
    expect(nextStep('usage')).toBe('usage');
  });
});

describe('country list', () => {
  it('holds 250 distinct two-letter codes, XK among them, sorted by name', () => {
    expect(COUNTRY_CODES).toHaveLength(250);
    expect(new Set(COUNTRY_CODES).size).toBe(250);
    expect(COUNTRY_CODES.every((c) => /^[A-Z]{2}$/.test(c))).toBe(true);
    expect(COUNTRY_CODES).toContain('XK');
    const options = countryOptions('en');
    expect(options.find((o) => o.value === 'DE')?.label).toBe('Germany');
    const labels = options.map((o) => o.label);
    const collator = new Intl.Collator('en');
    expect([...labels].sort(collator.compare)).toEqual(labels);
  });
});

describe('microphone status', () => {
  const on: MicStatus = { kind: 'on', level: 0, heard: false, quietFor: 0 };

  it('counts quiet events and turns heard by a level above a quarter', () => {
    let s: MicStatus = on;
    for (let i = 0; i < 50; i++) s = onMicLevel(s, level(0.25)) as MicStatus;
    expect(micLine(s)).toBe('saySomething');
    s = onMicLevel(s, level(0.1)) as MicStatus;
    expect(micLine(s)).toBe('quiet');
    s = onMicLevel(s, level(0.26)) as MicStatus;
    expect(s).toEqual({ kind: 'on', level: 0.26, heard: true, quietFor: 0 });
    s = onMicLevel(s, level(0)) as MicStatus;
    expect(micLine(s)).toBe('heard');
  });

  it('asks for a restart at 28 s and ignores levels while not on', () => {
    expect(onMicLevel(on, level(0.5, 28))).toBe('restart');
    expect(onMicLevel(on, level(0.5, 27.9))).not.toBe('restart');
    const starting: MicStatus = { kind: 'starting' };
    expect(onMicLevel(starting, level(0.9))).toBe(starting);
    expect(micLine(starting)).toBe('starting');
    expect(micLine({ kind: 'error', code: 'mic_lost', text: 'x' })).toBe('error');
  });
});

describe('trial box', () => {
  it('joins dictations with exactly one space', () => {
    expect(appendDictated('', 'hello')).toBe('hello');
    expect(appendDictated('  \n', 'hello')).toBe('hello');
    expect(appendDictated('hello', 'world')).toBe('hello world');
    expect(appendDictated('typed  \n ', 'more')).toBe('typed more');
    expect(secondsText(1234)).toBe('1.2');
    expect(secondsText(870)).toBe('0.9');
  });
});

describe('world map tables', () => {
  it('are cells of the 180 × 71 grid, none twice, markers in cell units', () => {
    const seen = new Set<string>();
    for (const [code, dots] of Object.entries(WORLD_DOTS)) {
      expect(code === '--' || /^[A-Z]{2}$/.test(code)).toBe(true);
      expect(dots.length % 4).toBe(0);
      for (let i = 0; i < dots.length; i += 4) {
        const col = parseInt(dots.slice(i, i + 2), 36);
        const row = parseInt(dots.slice(i + 2, i + 4), 36);
        expect(col).toBeLessThan(180);
        expect(row).toBeLessThan(71);
        const key = dots.slice(i, i + 4);
        expect(seen.has(key)).toBe(false);
        seen.add(key);
      }
    }
    expect(seen.size).toBe(3843);
    expect(Object.keys(WORLD_DOTS)).toContain('--');
    expect(Object.keys(WORLD_DOTS).length).toBe(149 + 1);
    expect(Object.keys(WORLD_MARKERS).length).toBe(156);
    for (const [col, row] of Object.values(WORLD_MARKERS)) {
      expect(Math.round(col * 10) / 10).toBe(col);
      expect(Math.round(row * 10) / 10).toBe(row);
    }
    expect(WORLD_MARKERS.DE).toBeDefined();
    expect(WORLD_MARKERS.AQ[1]).toBeGreaterThan(71); // below the drawing area
  });

  // A shape that crosses the 180° line, taken flat, spans the whole map: its country lights a band
  // of dots right across it. Every country's dots leave at least half the map's columns free, and
  // every marker lies at its country (within 10 cells of one of its dots, the shorter way round).
  const cellsOf = (dots: string) =>
    Array.from({ length: dots.length / 4 }, (_, i) => [
      parseInt(dots.slice(4 * i, 4 * i + 2), 36),
      parseInt(dots.slice(4 * i + 2, 4 * i + 4), 36),
    ]);
  it('keeps each country to its part of the map', () => {
    const spread: string[] = [];
    for (const [code, dots] of Object.entries(WORLD_DOTS)) {
      if (code === '--') continue;
      const cols = [...new Set(cellsOf(dots).map(([c]) => c))].sort((a, b) => a - b);
      let widestFree = cols[0] + 180 - cols[cols.length - 1] - 1;
      for (let i = 1; i < cols.length; i++) widestFree = Math.max(widestFree, cols[i] - cols[i - 1] - 1);
      if (widestFree < 90) spread.push(`${code} leaves ${widestFree} columns free`);
    }
    expect(spread).toEqual([]);
    // Russia: nothing over North America, Greenland or the Atlantic (columns of 150°W to 10°W).
    expect(cellsOf(WORLD_DOTS.RU).filter(([c]) => c >= 15 && c <= 84)).toEqual([]);
    const astray: string[] = [];
    for (const [code, [mc, mr]] of Object.entries(WORLD_MARKERS)) {
      if (!WORLD_DOTS[code]) continue;
      const near = cellsOf(WORLD_DOTS[code]).some(([c, r]) => {
        const dc = Math.abs(c - mc);
        return Math.min(dc, 180 - dc) <= 10 && Math.abs(r - mr) <= 10;
      });
      if (!near) astray.push(code);
    }
    expect(astray).toEqual([]);
  });
});
