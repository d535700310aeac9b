import { t } from "../native/i18n";

// The product's name as rounded vertical bars, 7 units wide, in the wordmark colour.
const BARS: [number, number][] = [
  [0, 91], [10, 60], [20, 91], [34, 70], [44, 91], [58, 50], [68, 91], [78, 40], [92, 91],
  [102, 66], [112, 91], [126, 80], [136, 91], [146, 56], [160, 91], [170, 44], [184, 91],
  [194, 72], [204, 91], [218, 62], [228, 91], [242, 52], [252, 91], [262, 78], [276, 91],
  [286, 58], [300, 91], [310, 68], [324, 91], [334, 48], [344, 91], [358, 74], [368, 91],
  [382, 64], [392, 91], [406, 54], [416, 91], [426, 82],
];

export function Wordmark({ height }: { height: number }) {
  const width = Math.round((height * 433) / 91);
  return (
    <svg
      role="img"
      aria-label={t("app.name")}
      width={width}
      height={height}
      viewBox="0 0 433 91"
      className="block shrink-0 text-wordmark"
    >
      {BARS.map(([x, h]) => (
        <rect key={x} x={x} y={(91 - h) / 2} width={7} height={h} rx={3.5} fill="currentColor" />
      ))}
    </svg>
  );
}
