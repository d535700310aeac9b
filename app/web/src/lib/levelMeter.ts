// The level meter's numbers: how many bars, each bar's height and fade, and the sample history.

export const BAR_WIDTH = 7;
export const BAR_STEP = 10;
export const SAMPLE_MS = 100;

export function barCount(width: number): number {
  return Math.floor(Math.max(0, width) / BAR_STEP) + 2;
}

/** The sample a tick takes: the level clamped to 0..1 while live, else 0. */
export function sampleOf(level: number, live: boolean): number {
  if (!live || !Number.isFinite(level)) return 0;
  return Math.min(1, Math.max(0, level));
}

/** Appends a sample, keeping as many as there are bars. */
export function pushSample(samples: number[], value: number, count: number): number[] {
  const next = [...samples, value];
  return next.length > count ? next.slice(next.length - count) : next;
}

export function barHeight(sample: number, height: number): number {
  return BAR_WIDTH + (height - BAR_WIDTH) * sample;
}

/** 1 near the right end, fading to 0.3 at the left; d is the distance from the right as a fraction. */
export function barOpacity(d: number): number {
  return 1 - (0.7 * Math.max(0, d - 0.35)) / 0.65;
}
