import { t } from '../native/i18n';

// The product's name as rounded vertical bars, 7 units wide, in the wordmark colour: one short
// waveform for each of its seven letters.
const LETTER_ENVELOPES = [
  [0.45, 0.85, 1, 0.85, 0.45], // o
  [1, 0.7, 0.5], // r
  [0.55, 0.9, 0.55, 0.3], // v
  [0.5, 0.85, 1, 0.7], // a
  [1, 0.6, 0.6, 1], // n
  [0.4, 1, 0.4], // t
  [0.5, 0.85, 1, 0.7], // a
];
const BAR = 7;
const GAP = 6;
const LETTER_GAP = 16;
export const WORDMARK_BARS: [number, number][] = (() => {
  const bars: [number, number][] = [];
  let x = 0;
  for (const envelope of LETTER_ENVELOPES) {
    for (const level of envelope) {
      bars.push([x, Math.round(91 * level)]);
      x += BAR + GAP;
    }
    x += LETTER_GAP - GAP;
  }
  return bars;
})();
export const WORDMARK_WIDTH = WORDMARK_BARS[WORDMARK_BARS.length - 1][0] + BAR;

export function Wordmark({ height }: { height: number }) {
  const width = Math.round((height * 433) / 91);
  return (
    <svg
      role="img"
      aria-label={t('app.name')}
      width={width}
      height={height}
      viewBox={`${-(433 - WORDMARK_WIDTH) / 2} 0 433 91`}
      className="block shrink-0 text-wordmark"
    >
      {WORDMARK_BARS.map(([x, h]) => (
        <rect key={x} x={x} y={(91 - h) / 2} width={7} height={h} rx={3.5} fill="currentColor" />
      ))}
    </svg>
  );
}
