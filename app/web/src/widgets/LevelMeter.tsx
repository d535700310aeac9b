import { useEffect, useRef } from 'react';
import {
  BAR_STEP,
  BAR_WIDTH,
  SAMPLE_MS,
  barCount,
  barHeight,
  barOpacity,
  pushSample,
  sampleOf,
} from '../lib/levelMeter';

/** Scrolling bars of the microphone level, newest at the right. */
export function LevelMeter({ level, live, height = 44 }: { level: number; live: boolean; height?: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const input = useRef({ level, live });
  input.current = { level, live };

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const ctx = el.getContext('2d');
    let width = el.clientWidth;
    let count = barCount(width);
    let samples: number[] = [];
    let lastSample = performance.now();
    const reduced = matchMedia('(prefers-reduced-motion: reduce)');
    const resize = () => {
      width = el.clientWidth;
      count = barCount(width);
      const scale = window.devicePixelRatio || 1;
      el.width = Math.round(width * scale);
      el.height = Math.round(height * scale);
      ctx?.setTransform(scale, 0, 0, scale, 0, 0);
    };
    resize();
    const observer = new ResizeObserver(resize);
    observer.observe(el);
    const tick = setInterval(() => {
      samples = pushSample(samples, sampleOf(input.current.level, input.current.live), count);
      lastSample = performance.now();
    }, SAMPLE_MS);
    let frame = 0;
    const draw = () => {
      frame = requestAnimationFrame(draw);
      if (!ctx) return;
      ctx.clearRect(0, 0, width, height);
      ctx.fillStyle = getComputedStyle(el).color;
      const slide = reduced.matches ? 0 : Math.min(1, (performance.now() - lastSample) / SAMPLE_MS) * BAR_STEP;
      for (let i = 0; i < samples.length; i++) {
        const fromRight = samples.length - 1 - i;
        const x = width - BAR_WIDTH - fromRight * BAR_STEP - slide + BAR_STEP;
        const h = barHeight(samples[i], height);
        ctx.globalAlpha = Math.max(0, barOpacity(fromRight / count));
        ctx.beginPath();
        ctx.roundRect(x, (height - h) / 2, BAR_WIDTH, h, BAR_WIDTH / 2);
        ctx.fill();
      }
      ctx.globalAlpha = 1;
    };
    draw();
    return () => {
      observer.disconnect();
      clearInterval(tick);
      cancelAnimationFrame(frame);
    };
  }, [height]);

  return <canvas ref={canvas} aria-hidden="true" className="block w-full text-yellow" style={{ height }} />;
}
