// Two bars and a dash that grow with the microphone level.
function bar(x: number, h: number): string {
  const top = 14 - h / 2;
  const bottom = 14 + h / 2;
  return [
    [x, top + 0.82],
    [x + 0.82, top],
    [x + 1.58, top],
    [x + 2.4, top + 0.82],
    [x + 2.4, bottom - 0.82],
    [x + 1.58, bottom],
    [x + 0.82, bottom],
    [x, bottom - 0.82],
  ]
    .map(([a, b]) => `${+a.toFixed(2)},${+b.toFixed(2)}`)
    .join(' ');
}

const BAR_A = bar(8.8, 7);
const BAR_B = bar(13.2, 12);
const DASH = '18.22,12.8 22.58,12.8 23.4,13.62 23.4,14.38 22.58,15.2 18.22,15.2 17.4,14.38 17.4,13.62';

export function LevelMark({ level, className }: { level: number; className?: string }) {
  const l = Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0));
  const a = (5.6 * (0.5 + 0.75 * l)) / 7;
  const b = (9.2 * (0.5 + 0.8 * l)) / 12;
  const d = 0.35 + 0.65 * l;
  return (
    <svg aria-hidden="true" width={30} height={22} viewBox="8 8 16.4 12" className={className} data-level={l}>
      <polygon className="pill-level-bar" points={BAR_A} fill="currentColor" style={{ transform: `scaleY(${a})` }} />
      <polygon className="pill-level-bar" points={BAR_B} fill="currentColor" style={{ transform: `scaleY(${b})` }} />
      <polygon className="pill-level-dash" points={DASH} fill="currentColor" style={{ transform: `scaleX(${d})` }} />
    </svg>
  );
}
