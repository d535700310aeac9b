import { describe, expect, it } from 'vitest';
import { barCount, barHeight, barOpacity, pushSample, sampleOf } from '../../src/lib/levelMeter';
import { INTRO_MS, introFrame } from '../../src/lib/wordmarkIntro';

describe('level meter', () => {
  it('holds floor(width / 10) + 2 bars and keeps that many samples', () => {
    expect(barCount(300)).toBe(32);
    expect(barCount(305)).toBe(32);
    expect(barCount(0)).toBe(2);
    let s: number[] = [];
    for (let i = 0; i < 40; i++) s = pushSample(s, i, 32);
    expect(s.length).toBe(32);
    expect(s.at(-1)).toBe(39);
  });
  it('samples the clamped level while live and 0 otherwise', () => {
    expect(sampleOf(1.7, true)).toBe(1);
    expect(sampleOf(-0.2, true)).toBe(0);
    expect(sampleOf(0.5, false)).toBe(0);
    expect(sampleOf(Number.NaN, true)).toBe(0);
  });
  it('draws heights from 7 to the full height and fades towards the left', () => {
    expect(barHeight(0, 44)).toBe(7);
    expect(barHeight(1, 44)).toBe(44);
    expect(barOpacity(0)).toBe(1);
    expect(barOpacity(0.35)).toBe(1);
    expect(barOpacity(1)).toBeCloseTo(0.3);
  });
});

describe('wordmark intro', () => {
  it('shows nothing before it starts and the final mark at its end', () => {
    expect(introFrame(-1, 0, 10, 80).opacity).toBe(0);
    expect(introFrame(INTRO_MS, 3, 10, 80)).toEqual({ height: 80, opacity: 1 });
    expect(introFrame(INTRO_MS, 3, 10, 80, true).opacity).toBe(0);
  });
  it('fades the bars in from left to right', () => {
    expect(introFrame(200, 0, 10, 80).opacity).toBeGreaterThan(introFrame(200, 9, 10, 80).opacity);
  });
  it('springs the left bars into shape before the right ones', () => {
    const t = 2300;
    const left = Math.abs(introFrame(t, 0, 10, 80).height - 80);
    const right = Math.abs(introFrame(t, 9, 10, 80).height - 80);
    expect(left).toBeLessThan(right);
  });
});
