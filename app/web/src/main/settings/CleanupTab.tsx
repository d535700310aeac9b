import {
  ArrowRight,
  BookOpen,
  Hourglass,
  KeyRound,
  Link,
  Plug,
  RefreshCw,
  Server,
  Sparkles,
  Wand2,
} from 'lucide-react';
import { useEffect, useState } from 'react';
import { saveSetting, settingsStore, showError, styleName, stylesStore } from '../../lib/stores';
import { commands } from '../../native/commands';
import { errorMessage, t } from '../../native/i18n';
import type { CleanupResult, Settings } from '../../native/types';
import { Button } from '../../widgets/Button';
import { SectionHeading } from '../../widgets/PageTitle';
import { Select } from '../../widgets/Select';
import { SettingRow } from '../../widgets/SettingRow';
import { Switch } from '../../widgets/Switch';
import { TextField } from '../../widgets/TextField';
import { addressToSave, modelOptions } from './cleanupLogic';
import { PROVIDERS, TIMEOUTS } from './cleanupTexts';

type S = Settings & {
  cleanupOn?: boolean;
  cleanupProvider?: string;
  cleanupUrl?: string;
  cleanupCompatUrl?: string;
  cleanupModel?: string | null;
  cleanupDictionary?: boolean;
  cleanupTimeout?: number;
  style?: string;
};

function BeforeAfter({ before, label, after }: { before: string; label: string; after: string }) {
  return (
    <div
      data-testid="before-after"
      data-join=""
      className="-mt-1 grid grid-cols-[1fr_20px_1fr] gap-3 rounded-b-md border-t border-card-line bg-card px-4 py-3"
    >
      <div>
        <div className="text-[11px] font-bold text-faint uppercase">{t('cleanup.youSaid')}</div>
        <div className="text-muted">{before}</div>
      </div>
      <ArrowRight size={16} className="mt-5 text-faint" />
      <div>
        <div className="text-[11px] font-bold text-yellow-line uppercase">{label}</div>
        <div className="whitespace-pre-wrap">{after}</div>
      </div>
    </div>
  );
}

function AddressRow({ provider, settings }: { provider: string; settings: S }) {
  const key = provider === 'ollama_local' ? 'cleanup_url' : 'cleanup_compat_url';
  const stored = (provider === 'ollama_local' ? settings.cleanupUrl : settings.cleanupCompatUrl) ?? '';
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  const commit = (typed: string) => {
    const value = addressToSave(typed, stored);
    if (value !== null) void saveSetting(key, value);
  };
  return (
    <SettingRow
      join
      icon={Link}
      title={t('cleanup.address')}
      sub={t(`cleanup.providers.${provider}.addressSub`)}
      controls={
        <TextField
          label={t('cleanup.address')}
          width={300}
          value={text}
          placeholder={t(`cleanup.providers.${provider}.addressPlaceholder`)}
          onChange={setText}
          onCommit={commit}
        />
      }
    />
  );
}

function KeyRow({ provider, masked, onChanged }: { provider: string; masked: string | null; onChanged: () => void }) {
  const [replacing, setReplacing] = useState(false);
  const [text, setText] = useState('');
  const editing = masked === null || replacing;
  // The key is stored only on Enter or Save: leaving the field (or pressing Cancel) never
  // stores a half-typed key over the one kept.
  const save = () => {
    if (text.trim() === '') return;
    commands.cleanupKeySet(text).then(() => {
      setText('');
      setReplacing(false);
      onChanged();
    }, showError);
  };
  const remove = () => commands.cleanupKeyClear().then(onChanged, showError);
  return (
    <SettingRow
      join
      icon={KeyRound}
      title={provider === 'openai_compatible' ? t('cleanup.apiKeyOptional') : t('cleanup.apiKey')}
      sub={t('cleanup.keySub', { where: t(`cleanup.providers.${provider}.keyWhere`) })}
      controls={
        editing ? (
          <>
            <TextField
              password
              label={t('cleanup.apiKey')}
              placeholder={t('cleanup.pasteKey')}
              value={text}
              onChange={setText}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  save();
                }
              }}
            />
            <Button primary disabled={text.trim() === ''} onClick={save}>
              {t('cleanup.save')}
            </Button>
            {masked !== null && (
              <Button
                onClick={() => {
                  setText('');
                  setReplacing(false);
                }}
              >
                {t('cleanup.cancel')}
              </Button>
            )}
          </>
        ) : (
          <>
            <span data-testid="masked-key" className="font-mono text-[12px] text-muted">
              {masked}
            </span>
            <Button onClick={() => setReplacing(true)}>{t('cleanup.replace')}</Button>
            <Button onClick={() => void remove()}>{t('cleanup.remove')}</Button>
          </>
        )
      }
    />
  );
}

type ModelsState = { kind: 'asking' } | { kind: 'failed'; text: string } | { kind: 'listed'; names: string[] };
type TestState =
  null | { kind: 'testing' } | { kind: 'failed'; text: string } | { kind: 'done'; result: CleanupResult };

export function CleanupTab() {
  const settings = settingsStore((s) => s.settings) as S | null;
  const styles = stylesStore((s) => s.styles);
  const provider = settings?.cleanupProvider ?? 'ollama_local';
  const [masked, setMasked] = useState<string | null>(null);
  const [keyRound, setKeyRound] = useState(0);
  const [models, setModels] = useState<ModelsState>({ kind: 'asking' });
  const [refreshRound, setRefreshRound] = useState(0);
  const [test, setTest] = useState<TestState>(null);

  // The masked key, asked again with every settings record (a failure counts as no key).
  useEffect(() => {
    if (!settings || provider === 'ollama_local') return;
    let live = true;
    commands.cleanupKey().then(
      (k) => live && setMasked(k ?? null),
      () => live && setMasked(null),
    );
    return () => {
      live = false;
    };
  }, [settings, provider, keyRound]);

  // The model list: on opening, on a provider or address change, on every key set or clear, and
  // on the refresh button.
  const url = settings?.cleanupUrl;
  const compatUrl = settings?.cleanupCompatUrl;
  const loaded = settings !== null;
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    setModels({ kind: 'asking' });
    setTest(null);
    commands.cleanupModels().then(
      (names) => live && setModels({ kind: 'listed', names: Array.isArray(names) ? names : [] }),
      (error) => live && setModels({ kind: 'failed', text: errorMessage(error) }),
    );
    return () => {
      live = false;
    };
  }, [loaded, provider, url, compatUrl, keyRound, refreshRound]);

  if (!settings) return null;
  const on = settings.cleanupOn === true;
  const model = settings.cleanupModel ?? null;
  const keyChanged = () => setKeyRound((n) => n + 1);
  const runTest = () => {
    setTest({ kind: 'testing' });
    commands.cleanupTest().then(
      (result) => setTest({ kind: 'done', result }),
      (error) => setTest({ kind: 'failed', text: errorMessage(error) }),
    );
  };
  const styleId = settings.style ?? 'clean';
  const styleOptions = (styles.length ? styles.map((s) => s.id) : [styleId])
    .filter((id) => id !== 'verbatim')
    .map((id) => ({ value: id, label: styleName(id, styles) }));

  const modelSub =
    models.kind === 'asking' ? (
      t('cleanup.asking')
    ) : models.kind === 'failed' ? (
      <span className="text-danger">{models.text}</span>
    ) : models.names.length === 0 ? (
      t(`cleanup.providers.${provider}.noModels`)
    ) : (
      t(`cleanup.providers.${provider}.modelSub`)
    );
  const testSub =
    test === null ? (
      t('cleanup.testSub')
    ) : test.kind === 'testing' ? (
      t('cleanup.testing')
    ) : test.kind === 'failed' ? (
      <span className="text-danger">{test.text}</span>
    ) : (
      <span className="text-ok">{t('cleanup.connected', { seconds: (test.result.ms / 1000).toFixed(1) })}</span>
    );

  return (
    <div className="flex flex-col gap-1" data-testid="cleanup-tab">
      <SettingRow
        icon={Sparkles}
        title={t('cleanup.on')}
        sub={on && !model ? <span className="text-note">{t('cleanup.chooseModelFirst')}</span> : t('cleanup.onSub')}
        controls={<Switch on={on} label={t('cleanup.on')} onChange={(v) => void saveSetting('cleanup_on', v)} />}
      />
      {!on && (
        <>
          <BeforeAfter
            before={t('cleanup.exampleBefore')}
            label={t('cleanup.exampleLabel')}
            after={t('cleanup.exampleAfter')}
          />
          <p className="mt-2 rounded-md border border-line px-4 py-3 text-muted">
            <span className="font-semibold">{t('cleanup.explainStrong')}</span> {t('cleanup.explain')}
          </p>
        </>
      )}
      <SectionHeading text={t('cleanup.providerHeading')} />
      <SettingRow
        icon={Server}
        title={t('cleanup.provider')}
        sub={t(`cleanup.providers.${provider}.sub`)}
        controls={
          <Select
            label={t('cleanup.provider')}
            value={provider}
            options={PROVIDERS.map((p) => ({ value: p, label: t(`cleanup.providers.${p}.name`) }))}
            onChange={(p) => void saveSetting('cleanup_provider', p)}
          />
        }
      />
      {(provider === 'ollama_local' || provider === 'openai_compatible') && (
        <AddressRow key={`address-${provider}`} provider={provider} settings={settings} />
      )}
      {provider !== 'ollama_local' && (
        <KeyRow key={`key-${provider}`} provider={provider} masked={masked} onChanged={keyChanged} />
      )}
      <SettingRow
        join
        icon={Sparkles}
        title={t('cleanup.model')}
        sub={<span data-testid="model-sub">{modelSub}</span>}
        controls={
          <>
            <Select
              label={t('cleanup.model')}
              value={model ?? ''}
              options={modelOptions(models.kind === 'listed' ? models.names : [], model, t('cleanup.chooseModel'))}
              onChange={(name) => {
                if (name !== '') void saveSetting('cleanup_model', name);
              }}
            />
            <button
              type="button"
              title={t('cleanup.refresh')}
              aria-label={t('cleanup.refresh')}
              onClick={() => setRefreshRound((n) => n + 1)}
              className="flex h-8 w-8 items-center justify-center rounded-md text-muted hover:bg-raised"
            >
              <RefreshCw size={15} />
            </button>
          </>
        }
      />
      <SettingRow
        join
        icon={Plug}
        title={t('cleanup.connection')}
        sub={<span data-testid="test-sub">{testSub}</span>}
        controls={
          <Button disabled={!model || test?.kind === 'testing'} onClick={runTest}>
            {t('cleanup.test')}
          </Button>
        }
      />
      {test?.kind === 'done' && (
        <BeforeAfter
          before={test.result.input}
          label={styleName(test.result.style, styles)}
          after={test.result.output}
        />
      )}
      <SectionHeading text={t('cleanup.howHeading')} />
      <SettingRow
        icon={Wand2}
        title={t('cleanup.style')}
        sub={t('cleanup.styleSub')}
        controls={
          <Select
            label={t('cleanup.style')}
            value={styleId}
            options={styleOptions}
            onChange={(id) => void saveSetting('style', id)}
          />
        }
      />
      <SettingRow
        join
        icon={BookOpen}
        title={t('cleanup.dictionary')}
        sub={t('cleanup.dictionarySub')}
        controls={
          <Switch
            on={settings.cleanupDictionary !== false}
            label={t('cleanup.dictionary')}
            onChange={(v) => void saveSetting('cleanup_dictionary', v)}
          />
        }
      />
      <SettingRow
        join
        icon={Hourglass}
        title={t('cleanup.slow')}
        sub={t('cleanup.slowSub')}
        controls={
          <Select
            label={t('cleanup.slow')}
            value={settings.cleanupTimeout ?? 5}
            options={TIMEOUTS.map((n) => ({ value: n, label: t('cleanup.giveUp', { count: n }) }))}
            onChange={(n) => void saveSetting('cleanup_timeout', n)}
          />
        }
      />
    </div>
  );
}
