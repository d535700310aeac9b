import { Fragment, useId } from 'react';
import { hotkeyCaps, keycapGeometry, octagon } from '../lib/keycap';
import { t } from '../native/i18n';
import type { Hotkey } from '../native/types';
import { settingsStore } from '../lib/stores';

export function Keycap({ text, height = 72 }: { text: string; height?: number }) {
  const id = useId().replace(/:/g, '');
  const win = text === 'win';
  const g = keycapGeometry(win ? 'w' : text, height);
  const h = height;
  const faceW = g.width - 2 * g.inset;
  const faceH = h - g.top - g.drop;
  const logo = 0.3 * h;
  return (
    <svg
      role="img"
      aria-label={win ? t('keys.win') : text}
      width={g.width}
      height={h}
      viewBox={`0 0 ${g.width} ${h}`}
      className="shrink-0"
      style={{ filter: `drop-shadow(${g.small ? '0 2px 4px' : '0 5px 10px'} var(--color-key-shadow))` }}
    >
      <defs>
        <linearGradient id={`side${id}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="var(--color-key-side-top)" />
          <stop offset="1" stopColor="var(--color-key-side)" />
        </linearGradient>
        <linearGradient id={`face${id}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="var(--color-key-top)" />
          <stop offset="1" stopColor="var(--color-key-bottom)" />
        </linearGradient>
      </defs>
      <polygon points={octagon(0, 0, g.width, h)} fill={`url(#side${id})`} />
      <polygon points={octagon(g.inset, g.top, faceW, faceH)} fill={`url(#face${id})`} />
      {win ? (
        <g fill="var(--color-key-text)">
          {[0, 1].map((r) =>
            [0, 1].map((c) => (
              <rect
                key={`${r}${c}`}
                x={g.width / 2 - logo / 2 + c * (logo / 2 + 1)}
                y={g.top + faceH / 2 - logo / 2 + r * (logo / 2 + 1)}
                width={logo / 2 - 1}
                height={logo / 2 - 1}
              />
            )),
          )}
        </g>
      ) : (
        <text
          x={g.width / 2}
          y={g.top + faceH / 2}
          textAnchor="middle"
          dominantBaseline="central"
          fill="var(--color-key-text)"
          fontSize={g.fontPx}
          fontWeight={600}
        >
          {text}
        </text>
      )}
    </svg>
  );
}

export function HotkeyKeys({ hotkey, height = 72 }: { hotkey?: Hotkey | null; height?: number }) {
  const stored = settingsStore((s) => (s.settings?.hotkey as Hotkey | undefined) ?? null);
  const caps = hotkeyCaps(hotkey === undefined ? stored : hotkey);
  const small = height < 50;
  return (
    <div className="flex flex-wrap items-center" style={{ gap: small ? 6 : 10 }}>
      {caps.map((cap, i) => (
        <Fragment key={i}>
          {i > 0 && <span className={small ? 'text-[13px] text-faint' : 'text-[18px] text-faint'}>+</span>}
          <Keycap
            text={cap.mod === 'win' ? 'win' : cap.mod ? t(`keys.${cap.mod}`) : (cap.text ?? '')}
            height={height}
          />
        </Fragment>
      ))}
    </div>
  );
}
