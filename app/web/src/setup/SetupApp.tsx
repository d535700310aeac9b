import { Check, ChevronDown, ChevronRight, Minus, Power, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { cn } from '../lib/cn';
import { saveSetting, settingsStore, showError, speechStore, watchSettings, watchSpeech } from '../lib/stores';
import { exampleUsageEvent } from '../main/settings/logic';
import { commands } from '../native/commands';
import { events, subscription } from '../native/events';
import { errorMessage, i18n, t } from '../native/i18n';
import type { Hotkey } from '../native/types';
import { currentWindow } from '../native/window';
import { AnimatedWordmark } from '../widgets/AnimatedWordmark';
import { Button } from '../widgets/Button';
import { HotkeyKeys } from '../widgets/Keycap';
import { ModelList } from '../widgets/ModelList';
import { Select } from '../widgets/Select';
import { Switch } from '../widgets/Switch';
import { Toasts } from '../widgets/Toasts';
import { WindowButton } from '../widgets/WindowButton';
import { Wordmark } from '../widgets/Wordmark';
import { appendDictated, countryOptions, nextStep, previousStep, secondsText, STEPS, type Step } from './logic';
import { MicCheck } from './MicStep';
import { WorldMap } from './WorldMap';

const ignore = () => {};
const DEFAULT_HOTKEY: Hotkey = { mods: ['ctrl', 'win'], key: null, keyName: null };

function TitleBar({ step }: { step: Step }) {
  return (
    <header data-drag-region className="flex h-[52px] shrink-0 items-center">
      <div data-drag-region className="flex items-center gap-3 pl-[14px]">
        {step !== 'welcome' && (
          <>
            <Wordmark height={26} />
            <span className="text-muted">{t('setup.title')}</span>
          </>
        )}
      </div>
      <div data-drag-region className="flex-1 self-stretch" />
      <div className="flex self-stretch">
        <WindowButton label={t('window.minimize')} onClick={() => currentWindow.minimize().catch(ignore)}>
          <Minus size={15} strokeWidth={1.25} />
        </WindowButton>
        {/* Closing the wizard finishes the setup without the two choices; a refusal is shown. */}
        <WindowButton danger label={t('window.close')} onClick={() => commands.setupFinish().catch(showError)}>
          <X size={15} strokeWidth={1.25} />
        </WindowButton>
      </div>
    </header>
  );
}

function Progress({ step }: { step: Step }) {
  const current = STEPS.indexOf(step as (typeof STEPS)[number]);
  return (
    <ol className="mx-10 flex gap-2" aria-label={t('setup.title')}>
      {STEPS.map((s, i) => (
        <li
          key={s}
          aria-current={i === current ? 'step' : undefined}
          className={cn(
            'flex flex-1 flex-col gap-1.5 text-[12px]',
            i < current ? 'text-muted' : i === current ? 'font-bold text-text' : 'text-faint',
          )}
        >
          <span
            className={cn('h-[3px] rounded', i === current ? 'bg-yellow' : i < current ? 'bg-muted' : 'bg-raised')}
          />
          {t('setup.step', { n: i + 1, name: t(`setup.steps.${s}`) })}
        </li>
      ))}
    </ol>
  );
}

function Body({ title, lead, children }: { title: string; lead: ReactNode; children?: ReactNode }) {
  return (
    // Sized for the 760 × 540 window: the try step fits whole, also after a trial.
    <div
      className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-10 pt-5 pb-4 *:shrink-0"
      data-testid="step-body"
    >
      <div>
        <h1 className="text-[26px] font-semibold">{title}</h1>
        <p className="mt-1 max-w-[34em] text-[14px] text-muted">{lead}</p>
      </div>
      {children}
    </div>
  );
}

function Footer({ onBack, note, children }: { onBack: () => void; note?: string; children: ReactNode }) {
  return (
    <footer className="flex shrink-0 items-center gap-4 px-10 pt-3 pb-6">
      <Button onClick={onBack}>{t('setup.back')}</Button>
      <p className="flex-1 text-center text-muted">{note}</p>
      {children}
    </footer>
  );
}

function Welcome({ onStart }: { onStart: () => void }) {
  return (
    <main className="flex flex-1 flex-col items-center justify-center gap-5 px-10 text-center">
      <p className="text-[18px] text-muted">{t('setup.welcome.heading')}</p>
      <AnimatedWordmark height={80} />
      <p className="max-w-[34em] text-[15px]">{t('setup.welcome.lead')}</p>
      <Button primary onClick={onStart}>
        {t('setup.welcome.start')}
      </Button>
      <p className="text-[12px] text-faint">{t('setup.welcome.time')}</p>
    </main>
  );
}

function CountryStep() {
  const settings = settingsStore((s) => s.settings);
  const country = (settings?.country as string | null | undefined) ?? null;
  const [language, setLanguage] = useState(i18n.language);
  useEffect(() => {
    const changed = (lng: string) => setLanguage(lng);
    i18n.on('languageChanged', changed);
    return () => i18n.off('languageChanged', changed);
  }, []);
  const countries = useMemo(() => countryOptions(language), [language]);
  const options = country ? countries : [{ value: '', label: t('setup.country.choose') }, ...countries];
  return (
    <Body title={t('setup.country.title')} lead={t('setup.country.lead')}>
      <Select
        label={t('setup.country.label')}
        value={settings ? (country ?? '') : null}
        options={options}
        onChange={(code) => {
          if (code !== '') void saveSetting('country', code);
        }}
      />
      <WorldMap country={country} />
    </Body>
  );
}

function ModelStep({ onBack, onNext }: { onBack: () => void; onNext: () => void }) {
  const models = speechStore((s) => s.models);
  const status = speechStore((s) => s.status);
  const [showAll, setShowAll] = useState(false);
  if (!models) return <div className="flex-1" />;
  const suits =
    status?.usingGpu && status.gpuName ? t('setup.model.gpu', { name: status.gpuName }) : t('setup.model.cpu');
  const ready = models.active !== null && models.active !== undefined;
  return (
    <>
      <Body title={t('setup.model.title')} lead={`${t('setup.model.lead')} ${suits}`}>
        <ModelList only={showAll ? undefined : models.recommended} />
        <button type="button" className="self-start text-muted underline" onClick={() => setShowAll(!showAll)}>
          {showAll ? t('setup.model.showRecommended') : t('setup.model.showAll')}
        </button>
      </Body>
      <Footer onBack={onBack} note={ready ? undefined : t('setup.model.locked')}>
        <Button primary disabled={!ready} onClick={onNext}>
          {t('setup.next')}
        </Button>
      </Footer>
    </>
  );
}

function TryStep({ startWith, setStartWith }: { startWith: boolean; setStartWith: (on: boolean) => void }) {
  const settings = settingsStore((s) => s.settings);
  const hold = settings?.hotkeyMode === 'hold';
  const hotkey = (settings?.hotkey as Hotkey | null | undefined) ?? DEFAULT_HOTKEY;
  const [text, setText] = useState('');
  const [ms, setMs] = useState<number | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    box.current?.focus();
    return subscription(() =>
      events.dictated((d) => {
        setText((old) => appendDictated(old, d.text));
        setMs(d.ms);
      }),
    );
  }, []);
  return (
    <Body title={t('setup.try.title')} lead={hold ? t('setup.try.leadHold') : t('setup.try.leadToggle')}>
      <div className="flex flex-col gap-3 rounded-lg bg-card px-5 py-[18px]">
        {/* The outcome of a trial stands beside the keys, so the step does not grow with it. */}
        <div className="flex flex-wrap items-center justify-between gap-3">
          <HotkeyKeys hotkey={hotkey.mods.length || hotkey.key !== null ? hotkey : DEFAULT_HOTKEY} height={56} />
          {ms !== null && (
            <div data-testid="try-worked" className="flex items-center gap-2">
              <Check size={16} className="text-ok" />
              {t('setup.try.worked', { seconds: secondsText(ms) })}
            </div>
          )}
        </div>
        <textarea
          ref={box}
          rows={3}
          aria-label={t('setup.try.title')}
          placeholder={t('setup.try.placeholder')}
          value={text}
          onChange={(e) => setText(e.target.value)}
          className="selectable resize-none rounded-md bg-raised px-3 py-2 text-text"
        />
      </div>
      <div className="flex items-center gap-3 rounded-lg bg-card px-5 py-[18px]" data-testid="start-row">
        <Power size={16} className="text-muted" />
        <span className="flex-1">{t('setup.try.startWithWindows')}</span>
        <Switch on={startWith} onChange={setStartWith} label={t('setup.try.startWithWindows')} />
      </div>
    </Body>
  );
}

function UsageStep({ share, setShare }: { share: boolean; setShare: (on: boolean) => void }) {
  const usageDefault = settingsStore((s) => s.settings?.usageDefault === true);
  const [example, setExample] = useState(false);
  const shareRow = useRef<HTMLDivElement>(null);
  // The example makes the step taller than the window: the switch row, the choice Finish sends,
  // stays in view.
  useEffect(() => {
    if (example) shareRow.current?.scrollIntoView({ block: 'nearest' });
  }, [example]);
  const rows = [1, 2, 3];
  return (
    <Body title={t('setup.usage.title')} lead={usageDefault ? t('setup.usage.leadOn') : t('setup.usage.leadOff')}>
      <div className="grid grid-cols-2 gap-x-6 gap-y-2.5 rounded-lg bg-card px-5 py-[18px]">
        {rows.map((n) => (
          <div key={n} className="contents">
            <span className="flex items-center gap-2">
              <Check size={15} className="text-ok" />
              {t(`setup.usage.sent${n}`)}
            </span>
            <span className="flex items-center gap-2">
              <X size={15} className="text-danger" />
              {t(`setup.usage.never${n}`)}
            </span>
          </div>
        ))}
      </div>
      <button
        type="button"
        aria-expanded={example}
        className="flex items-center gap-1.5 self-start text-muted"
        onClick={() => setExample(!example)}
      >
        {example ? <ChevronDown size={15} /> : <ChevronRight size={15} />}
        {t('setup.usage.example')}
      </button>
      {example && (
        <pre
          data-testid="usage-example"
          className="selectable rounded-md bg-raised px-3 py-2 font-mono text-[12px] break-all whitespace-pre-wrap"
        >
          {JSON.stringify({ name: exampleUsageEvent.name, props: exampleUsageEvent.props })}
        </pre>
      )}
      <div ref={shareRow} className="flex items-center gap-3 rounded-lg bg-card px-5 py-[18px]" data-testid="share-row">
        <span className="flex-1">{t('setup.usage.share')}</span>
        <Switch on={share} onChange={setShare} label={t('setup.usage.share')} />
      </div>
    </Body>
  );
}

export function SetupApp() {
  const [step, setStep] = useState<Step>('welcome');
  const [startWith, setStartWith] = useState(true);
  const [share, setShare] = useState(false);
  const [finishError, setFinishError] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);

  useEffect(() => {
    const releaseSettings = watchSettings();
    const releaseSpeech = watchSpeech();
    return () => {
      releaseSettings();
      releaseSpeech();
    };
  }, []);

  const go = (to: Step) => {
    // The usage switch starts at the current default each time its step is entered.
    if (to === 'usage') setShare(settingsStore.getState().settings?.usageDefault === true);
    setFinishError(null);
    setStep(to);
  };
  const back = () => go(previousStep(step));
  const next = () => go(nextStep(step));
  const finish = () => {
    setFinishing(true);
    setFinishError(null);
    // A refused finish keeps the wizard open with the reason, so the user can try again.
    commands
      .setupFinish(startWith, share)
      .catch((error) => setFinishError(t('setup.finishFailed', { message: errorMessage(error) })))
      .finally(() => setFinishing(false));
  };

  const nextButton = (
    <Button primary onClick={next}>
      {t('setup.next')}
    </Button>
  );
  const hold = settingsStore((s) => s.settings?.hotkeyMode === 'hold');

  return (
    <div className="page-window flex h-full flex-col" data-step={step}>
      <TitleBar step={step} />
      {step === 'welcome' ? (
        <Welcome onStart={next} />
      ) : (
        <>
          <Progress step={step} />
          {step === 'country' && (
            <>
              <CountryStep />
              <Footer onBack={back}>{nextButton}</Footer>
            </>
          )}
          {step === 'mic' && (
            <>
              <Body title={t('setup.mic.title')} lead={t('setup.mic.lead')}>
                <MicCheck />
                <p className="text-muted">{t('setup.mic.private')}</p>
              </Body>
              <Footer onBack={back}>{nextButton}</Footer>
            </>
          )}
          {step === 'model' && <ModelStep onBack={back} onNext={next} />}
          {step === 'try' && (
            <>
              <TryStep startWith={startWith} setStartWith={setStartWith} />
              <Footer onBack={back} note={hold ? t('setup.try.noteHold') : t('setup.try.noteToggle')}>
                {nextButton}
              </Footer>
            </>
          )}
          {step === 'usage' && (
            <>
              <UsageStep share={share} setShare={setShare} />
              {finishError && (
                <p role="alert" className="mx-10 text-danger">
                  {finishError}
                </p>
              )}
              <Footer onBack={back}>
                <Button primary disabled={finishing} onClick={finish}>
                  {t('setup.finish')}
                </Button>
              </Footer>
            </>
          )}
        </>
      )}
      <Toasts />
    </div>
  );
}
