import { useEffect, useState } from 'react';
import { INTRO_DELAY_MS, INTRO_MS, introFrame } from '../lib/wordmarkIntro';
import { t } from '../native/i18n';
import { WORDMARK_BARS, WORDMARK_WIDTH } from './Wordmark';

let released = false;
const waiting = new Set<() => void>();

/** Called once the setup window has been shown: the intro may start. */
export function markWindowShown(): void {
  released = true;
  for (const start of [...waiting]) start();
  waiting.clear();
}

// A few dimmed bars beyond the name that fade and shrink away during the intro.
const EXTRA = [0.5, 0.35, 0.2].map((level, k) => [WORDMARK_WIDTH + 6 + k * 13, Math.round(91 * level)] as const);

export function AnimatedWordmark({ height }: { height: number }) {
  const width = Math.round((height * 433) / 91);
  const [time, setTime] = useState(-1);
  useEffect(() => {
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const start = () => {
      if (matchMedia('(prefers-reduced-motion: reduce)').matches) {
        setTime(INTRO_MS);
        return;
      }
      timer = setTimeout(() => {
        const t0 = performance.now();
        const step = () => {
          const elapsed = performance.now() - t0;
          setTime(elapsed);
          if (elapsed < INTRO_MS) frame = requestAnimationFrame(step);
        };
        frame = requestAnimationFrame(step);
      }, INTRO_DELAY_MS);
    };
    if (released) start();
    else waiting.add(start);
    return () => {
      waiting.delete(start);
      clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, []);
  const n = WORDMARK_BARS.length;
  return (
    <svg
      role="img"
      aria-label={t('app.name')}
      width={width}
      height={height}
      viewBox={`${-(433 - WORDMARK_WIDTH) / 2} 0 433 91`}
      className="block shrink-0 overflow-visible text-wordmark"
    >
      {WORDMARK_BARS.map(([x, h], i) => {
        const f = introFrame(time, i, n, h);
        return (
          <rect
            key={x}
            x={x}
            y={(91 - f.height) / 2}
            width={7}
            height={f.height}
            rx={3.5}
            fill="currentColor"
            opacity={f.opacity}
          />
        );
      })}
      {time < INTRO_MS &&
        EXTRA.map(([x, h], k) => {
          const f = introFrame(time, n + k, n + EXTRA.length, h, true);
          return (
            <rect
              key={`x${k}`}
              x={x}
              y={(91 - f.height) / 2}
              width={7}
              height={f.height}
              rx={3.5}
              fill="currentColor"
              opacity={f.opacity}
            />
          );
        })}
    </svg>
  );
}
