import { Mic, Square } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { speechStore } from '../lib/stores';
import { commands } from '../native/commands';
import { errorCode } from '../native/errors';
import { events, subscription } from '../native/events';
import { errorMessage, t } from '../native/i18n';
import type { MicTestResult } from '../native/types';
import { Button } from './Button';

export type MicTest =
  | { kind: 'idle' }
  | { kind: 'starting' }
  | { kind: 'listening'; mic: string; level: number; seconds: number; heard: boolean }
  | { kind: 'transcribing'; mic: string }
  | { kind: 'done'; mic: string; result: MicTestResult }
  | { kind: 'error'; code: string; text: string };

const MAX_SECONDS = 30;

/** Record a few seconds, see the text: the Speech tab's microphone test. */
export function MicTestPanel() {
  const hasModel = speechStore((s) => Boolean(s.models?.active));
  const [test, setTest] = useState<MicTest>({ kind: 'idle' });
  const current = useRef(test);
  current.current = test;

  const stop = () => {
    const s = current.current;
    if (s.kind !== 'listening') return;
    const mic = s.mic;
    setTest({ kind: 'transcribing', mic });
    current.current = { kind: 'transcribing', mic };
    commands.micTestStop().then(
      (result) => setTest({ kind: 'done', mic, result }),
      (error) => setTest({ kind: 'error', code: errorCode(error), text: errorMessage(error) }),
    );
  };
  const record = () => {
    setTest({ kind: 'starting' });
    commands.micTestStart().then(
      (mic) => {
        if (current.current.kind === 'starting')
          setTest({ kind: 'listening', mic: String(mic ?? ''), level: 0, seconds: 0, heard: false });
      },
      (error) => setTest({ kind: 'error', code: errorCode(error), text: errorMessage(error) }),
    );
  };

  const running = test.kind === 'starting' || test.kind === 'listening';
  useEffect(() => {
    if (!running) return;
    const offLevel = subscription(() =>
      events.micLevel((e) => {
        const s = current.current;
        if (s.kind !== 'listening') return;
        const next = { ...s, level: e.level, seconds: e.seconds, heard: s.heard || e.listening };
        current.current = next;
        setTest(next);
        if (e.seconds >= MAX_SECONDS) stop();
      }),
    );
    const offLost = subscription(() => events.micLost(() => stop()));
    return () => {
      offLevel();
      offLost();
    };
  }, [running]);
  // Leaving the tab while the test runs cancels it.
  useEffect(
    () => () => {
      const k = current.current.kind;
      if (k === 'starting' || k === 'listening') void commands.micTestCancel().catch(() => {});
    },
    [],
  );

  const modelName = (id: string) => t(`settings.speech.models.${id}.name`, { defaultValue: id });
  return (
    <div data-testid="mic-test" data-state={test.kind} className="flex flex-col">
      <div data-setting-row="" className="flex min-h-16 items-center gap-3 rounded-md bg-card px-4 py-2">
        <Mic size={18} className="text-muted" />
        <div className="min-w-0 flex-1">
          <div>{t('settings.micTest.title')}</div>
          <div className="text-[12px] text-faint">
            {hasModel ? t('settings.micTest.sub') : t('settings.micTest.noModel')}
          </div>
        </div>
        {test.kind === 'listening' && (
          <>
            <div className="h-1.5 w-[120px] overflow-hidden rounded bg-raised">
              <div
                data-testid="mic-test-level"
                className="h-full bg-yellow transition-[width] duration-100"
                style={{ width: `${Math.round(test.level * 100)}%` }}
              />
            </div>
            <span className="w-9 text-right tabular-nums">{test.seconds.toFixed(1)} s</span>
          </>
        )}
        {running ? (
          <Button disabled={test.kind === 'starting'} onClick={stop}>
            <Square size={13} />
            {t('settings.micTest.stop')}
          </Button>
        ) : (
          <Button primary disabled={!hasModel || test.kind === 'transcribing'} onClick={record}>
            <Mic size={14} />
            {test.kind === 'done' || test.kind === 'error' ? t('settings.micTest.again') : t('settings.micTest.record')}
          </Button>
        )}
      </div>
      {test.kind !== 'idle' && (
        <div
          data-testid="mic-test-result"
          data-join=""
          className="rounded-b-md border-t border-card-line bg-card py-3 pr-4 pl-[54px]"
        >
          {test.kind === 'starting' && <span className="text-muted">{t('settings.micTest.opening')}</span>}
          {test.kind === 'listening' && (
            <>
              <div className="text-muted">
                {test.heard ? t('settings.micTest.listening') : t('settings.micTest.opening')}
              </div>
              <div className="text-[12px] text-faint">{t('settings.micTest.micName', { name: test.mic })}</div>
            </>
          )}
          {test.kind === 'transcribing' && <span className="text-muted">{t('settings.micTest.transcribing')}</span>}
          {test.kind === 'done' && (
            <>
              {test.result.text ? (
                <div className="selectable rounded-md bg-raised px-3 py-2 text-[15px]">{test.result.text}</div>
              ) : (
                <div className="text-note">{t('settings.micTest.empty')}</div>
              )}
              {test.result.micLost && <div className="text-note">{t('settings.micTest.lost')}</div>}
              <div className="mt-1 text-[12px] text-faint">
                {test.result.text
                  ? t('settings.micTest.took', {
                      seconds: test.result.seconds.toFixed(1),
                      took: (test.result.ms / 1000).toFixed(1),
                      device: test.result.onGpu ? t('settings.micTest.gpu') : t('settings.micTest.cpu'),
                      model: modelName(test.result.model),
                    })
                  : t('settings.micTest.recorded', { seconds: test.result.seconds.toFixed(1) })}{' '}
                {t('settings.micTest.micName', { name: test.mic })}
              </div>
            </>
          )}
          {test.kind === 'error' && (
            <div className="flex items-center gap-3">
              <span className="text-danger">{test.text}</span>
              {test.code === 'mic_denied' && (
                <Button onClick={() => void commands.openMicPrivacy().catch(() => {})}>
                  {t('settings.micTest.openPrivacy')}
                </Button>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
