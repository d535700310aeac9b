import '../styles/app.css';
import './pill.css';
import { Check, CircleAlert, Clipboard, Globe, MicOff, Sparkles, X } from 'lucide-react';
import { useCallback, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { leaveOutMissingFonts } from '../lib/fonts';
import { useEvent } from '../lib/useEvent';
import { commands } from '../native/commands';
import { events } from '../native/events';
import { installPageGuards } from '../native/guards';
import { i18n, languageName, t } from '../native/i18n';
import type { PillLevel, PillState } from '../native/types';
import { pillContent, timerText, type PillIcon } from './content';
import { LevelMark } from './LevelMark';

function Icon({ icon, level }: { icon: PillIcon; level: number }) {
  const line = { size: 16, strokeWidth: 1.75 };
  switch (icon) {
    case 'level-idle':
      return <LevelMark level={0} className="text-pill-muted" />;
    case 'level-live':
      return <LevelMark level={level} className="text-pill-accent" />;
    case 'spinner':
      return (
        <span className="pill-spinner mx-[6px] block h-[14px] w-[14px] rounded-full border-2 border-pill-accent/25 border-t-pill-accent" />
      );
    case 'sparkles':
      return <Sparkles {...line} className="pill-pulse mx-[5px] text-pill-accent" />;
    case 'check':
      return <Check {...line} className="mx-[5px] text-pill-accent" />;
    case 'clipboard':
      return <Clipboard {...line} className="mx-[5px] text-pill-note" />;
    case 'mic-off':
      return <MicOff {...line} className="mx-[5px] text-pill-muted" />;
    case 'globe':
      return <Globe {...line} className="mx-[5px] text-pill-accent" />;
    case 'cross':
      return <X {...line} className="mx-[5px] text-pill-muted" />;
    case 'alert':
      return <CircleAlert {...line} className="mx-[5px] text-pill-danger" />;
  }
}

const IDLE: PillState = { kind: 'idle' };
const NO_LEVEL: PillLevel = { level: 0, seconds: 0 };

function Pill() {
  const [state, setState] = useState<PillState>(IDLE);
  const [level, setLevel] = useState<PillLevel>(NO_LEVEL);

  useEvent(
    events.pillState,
    useCallback((s: PillState) => {
      const next = s && typeof s === 'object' && typeof s.kind === 'string' ? s : IDLE;
      setState(next);
      if (next.kind === 'starting' || next.kind === 'idle') setLevel(NO_LEVEL);
    }, []),
  );
  useEvent(
    events.pillLevel,
    useCallback((l: PillLevel) => {
      if (l && typeof l === 'object') setLevel({ level: Number(l.level) || 0, seconds: Number(l.seconds) || 0 });
    }, []),
  );

  const content = pillContent(
    state,
    t,
    (k) => i18n.exists(k),
    (c) => languageName(c),
  );
  if (!content) return null;
  return (
    <div className="pill-shadow flex h-full items-start justify-center pt-[10px]">
      <div
        data-kind={state.kind}
        onMouseDown={() => commands.pillClick().catch(() => {})}
        className="pill-shape flex h-[44px] min-w-[236px] max-w-[284px] items-center gap-[10px] bg-pill-bg pr-4 pl-[14px] text-pill-text"
      >
        <span className="flex w-[30px] shrink-0 items-center justify-center">
          <Icon icon={content.icon} level={level.level} />
        </span>
        <span className="flex min-w-0 flex-1 flex-col leading-[1.25]">
          <span className="truncate" data-part="main">
            {content.main}
            {content.detail && <span className="text-pill-muted"> {content.detail}</span>}
          </span>
          {content.second && (
            <span className="truncate text-[11px] text-pill-muted" data-part="second">
              {content.second}
            </span>
          )}
        </span>
        {content.timer && (
          <span className="shrink-0 text-pill-muted tabular-nums" data-part="timer">
            {timerText(level.seconds)}
          </span>
        )}
      </div>
    </div>
  );
}

installPageGuards();
leaveOutMissingFonts();
createRoot(document.getElementById('root')!).render(<Pill />);
