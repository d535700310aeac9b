import { Check, Mic } from 'lucide-react';
import { useEffect, useState } from 'react';
import { settingsStore, saveSetting } from '../lib/stores';
import { commands } from '../native/commands';
import { errorCode } from '../native/errors';
import { events, subscription } from '../native/events';
import { errorMessage, t } from '../native/i18n';
import { Button } from '../widgets/Button';
import { LevelMeter } from '../widgets/LevelMeter';
import { Select } from '../widgets/Select';
import { micLine, onMicLevel, RESTART_AT_SECONDS, type MicStatus } from './logic';

// One chain for the page's whole life: every cancel finishes before the next start begins.
let micChain: Promise<unknown> = Promise.resolve();
const onChain = (fn: () => Promise<unknown>) => {
  micChain = micChain.then(fn, fn).catch(() => {});
  return micChain;
};

/** The microphone choice, its live level and the status line under it. */
export function MicCheck() {
  const mic = settingsStore((s) => (s.settings ? ((s.settings.mic as string | null | undefined) ?? null) : null));
  const loaded = settingsStore((s) => s.settings !== null);
  const [devices, setDevices] = useState<string[]>([]);
  const [status, setStatus] = useState<MicStatus>({ kind: 'starting' });
  const [restarts, setRestarts] = useState(0);

  useEffect(() => {
    commands.mics().then(
      (names) => setDevices(Array.isArray(names) ? names : []),
      () => setDevices([]),
    );
  }, []);

  useEffect(() => {
    let alive = true;
    let restarted = false;
    setStatus({ kind: 'starting' });
    const offLevel = subscription(() =>
      events.micLevel((e) => {
        if (!alive || restarted) return;
        if (e.seconds >= RESTART_AT_SECONDS) {
          // The test records at most 30 s: start a new one before it ends, once per run.
          restarted = true;
          setRestarts((n) => n + 1);
          return;
        }
        setStatus((s) => {
          const next = onMicLevel(s, e);
          return next === 'restart' ? s : next;
        });
      }),
    );
    const offLost = subscription(() =>
      events.micLost(() => {
        if (alive) setStatus({ kind: 'error', code: 'mic_lost', text: t('setup.mic.lost') });
      }),
    );
    onChain(async () => {
      await commands.micTestCancel().catch(() => {});
      if (!alive) return;
      try {
        await commands.micTestStart();
        if (alive) setStatus({ kind: 'on', level: 0, heard: false, quietFor: 0 });
      } catch (error) {
        if (alive) setStatus({ kind: 'error', code: errorCode(error), text: errorMessage(error) });
      }
    });
    return () => {
      alive = false;
      offLevel();
      offLost();
      onChain(() => commands.micTestCancel().catch(() => {}));
    };
  }, [mic, restarts]);

  // Names are stored and compared as the system reports them; only the labels are trimmed.
  const options = [
    { value: '', label: t('setup.mic.systemDefault') },
    ...devices.map((name) => ({ value: name, label: name.trim() })),
  ];
  if (mic && !devices.includes(mic))
    options.push({ value: mic, label: t('setup.mic.notConnected', { name: mic.trim() }) });
  const line = micLine(status);

  return (
    <div className="flex flex-col gap-4 rounded-lg bg-card px-5 py-[18px]">
      <div className="flex items-center gap-3">
        <Mic size={18} className="text-muted" />
        <Select
          label={t('setup.mic.label')}
          value={loaded ? (mic ?? '') : null}
          options={options}
          onChange={(v) => void saveSetting('mic', v === '' ? null : v)}
        />
      </div>
      <LevelMeter level={status.kind === 'on' ? status.level : 0} live={status.kind === 'on'} />
      <div data-testid="mic-status" className="flex min-h-8 items-center gap-2">
        {line === 'error' && status.kind === 'error' && (
          <>
            <p className="text-danger">{status.text}</p>
            {status.code === 'mic_denied' && (
              <Button onClick={() => void commands.openMicPrivacy().catch(() => {})}>
                {t('setup.mic.openPrivacy')}
              </Button>
            )}
          </>
        )}
        {line === 'starting' && <p className="text-muted">{t('setup.mic.starting')}</p>}
        {line === 'heard' && (
          <>
            <Check size={16} className="text-ok" />
            <p>{t('setup.mic.heard')}</p>
          </>
        )}
        {line === 'quiet' && <p className="text-muted">{t('setup.mic.quiet')}</p>}
        {line === 'saySomething' && <p className="text-muted">{t('setup.mic.saySomething')}</p>}
      </div>
    </div>
  );
}
