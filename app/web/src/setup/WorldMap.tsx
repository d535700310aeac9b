import { useMemo } from 'react';
import { WORLD_DOTS, WORLD_MARKERS } from './worldMapData';

function dotsOf(encoded: string | undefined): [number, number][] {
  const out: [number, number][] = [];
  if (!encoded) return out;
  for (let i = 0; i + 4 <= encoded.length; i += 4)
    out.push([parseInt(encoded.slice(i, i + 2), 36), parseInt(encoded.slice(i + 2, i + 4), 36)]);
  return out;
}

const ALL_DOTS = Object.values(WORLD_DOTS).flatMap(dotsOf);

/** The decorative world map with the chosen country lit and marked. */
export function WorldMap({ country }: { country: string | null }) {
  const lit = useMemo(() => (country ? dotsOf(WORLD_DOTS[country]) : []), [country]);
  const marker = country ? WORLD_MARKERS[country] : undefined;
  const background = useMemo(
    () => ALL_DOTS.map(([c, r]) => <circle key={`${c}.${r}`} cx={c * 10 + 5} cy={r * 10 + 5} r={2.7} />),
    [],
  );
  return (
    <svg
      aria-hidden="true"
      data-testid="world-map"
      viewBox="0 0 1800 710"
      className="world-map max-h-[300px] w-full"
      preserveAspectRatio="xMidYMid meet"
    >
      <g className="fill-muted" opacity={0.45}>
        {background}
      </g>
      <g key={`lit-${country}`} data-testid="map-lit" className="map-lit fill-accent">
        {lit.map(([c, r]) => (
          <circle key={`${c}.${r}`} cx={c * 10 + 5} cy={r * 10 + 5} r={2.7} />
        ))}
      </g>
      {marker && (
        <g key={`marker-${country}`} data-testid="map-marker">
          <circle
            className="map-ring stroke-accent"
            cx={marker[0] * 10 + 5}
            cy={marker[1] * 10 + 5}
            r={22}
            fill="none"
            strokeWidth={3}
          />
          <circle className="fill-accent" cx={marker[0] * 10 + 5} cy={marker[1] * 10 + 5} r={4.5} />
        </g>
      )}
    </svg>
  );
}
