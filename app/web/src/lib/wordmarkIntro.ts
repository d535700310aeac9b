// The wordmark's intro as a function of time: every bar's height (in units of the 91-unit mark)
// and opacity at t milliseconds into the 3.4-second run.

export const INTRO_DELAY_MS = 350;
export const INTRO_MS = 3400;
const DOT = 7;

export interface BarFrame {
  height: number;
  opacity: number;
}

const clamp = (x: number) => Math.min(1, Math.max(0, x));
const ease = (x: number) => 1 - Math.pow(1 - clamp(x), 3);
// A spring that overshoots a little and settles.
const spring = (x: number) => {
  const p = clamp(x);
  return 1 - Math.cos(p * Math.PI * 2.5) * Math.exp(-5 * p);
};

/**
 * Bar i of n (0 = leftmost) with its final height; `extra` bars are the dimmed ones that fade and
 * shrink away. t < 0: nothing shown yet; t >= INTRO_MS: the final mark.
 */
export function introFrame(t: number, i: number, n: number, finalHeight: number, extra = false): BarFrame {
  if (t < 0) return { height: DOT, opacity: 0 };
  if (t >= INTRO_MS) return extra ? { height: DOT, opacity: 0 } : { height: finalHeight, opacity: 1 };
  const pos = n > 1 ? i / (n - 1) : 0;
  // 0 to 900 ms: dots fade in from left to right on the centre line.
  const fade = ease((t - pos * 600) / 300);
  // 600 to 2000 ms: a voice-like pulse.
  const pulse = t > 600 ? 0.35 * Math.abs(Math.sin((t / 1000) * 6 + i * 0.9)) * clamp((t - 600) / 300) : 0;
  const voice = DOT + (finalHeight - DOT) * pulse;
  if (extra) {
    const away = clamp((t - 1800) / 900);
    return { height: voice * (1 - away) + DOT * away, opacity: 0.35 * fade * (1 - away) };
  }
  // From 1600 ms, each bar springs into shape, later the further right it stands.
  const start = 1600 + pos * 1000;
  const s = spring((t - start) / 800);
  const height = t < start ? voice : voice + (finalHeight - voice) * s;
  return { height: Math.max(DOT * 0.5, height), opacity: fade };
}
