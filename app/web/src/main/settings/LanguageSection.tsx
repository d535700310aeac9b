import { Globe, Languages, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { saveSetting, settingsStore } from '../../lib/stores';
import { commands } from '../../native/commands';
import { languageName, t, TEXT_LANGUAGE } from '../../native/i18n';
import { HotkeyRow } from '../../widgets/HotkeyRow';
import { SectionHeading } from '../../widgets/PageTitle';
import { Select } from '../../widgets/Select';
import { SettingRow } from '../../widgets/SettingRow';

export const MAX_OTHER_LANGUAGES = 8;

/** The spoken language, up to eight others, and the hotkey that switches between them. */
export function LanguageSection() {
  const settings = settingsStore((s) => s.settings);
  const [list, setList] = useState<{ code: string; name: string }[]>([]);
  useEffect(() => {
    commands.languages().then(
      (l) => setList(Array.isArray(l) ? l : []),
      () => setList([]),
    );
  }, []);
  const sorted = useMemo(() => {
    const collator = new Intl.Collator(TEXT_LANGUAGE);
    return list
      .map((l) => ({ value: l.code, label: languageName(l.code, l.name) }))
      .sort((a, b) => collator.compare(a.label, b.label));
  }, [list]);
  if (!settings) return null;
  const main = (settings.language as string | undefined) ?? 'auto';
  const others = Array.isArray(settings.languages) ? (settings.languages as string[]) : [];
  const nameOf = (code: string) => sorted.find((o) => o.value === code)?.label ?? languageName(code);
  const addable = sorted.filter((o) => o.value !== main && !others.includes(o.value));
  return (
    <>
      <SectionHeading text={t('settings.language.heading')} />
      <SettingRow
        icon={Globe}
        title={t('settings.language.speak')}
        sub={t('settings.language.speakSub')}
        controls={
          <Select
            label={t('settings.language.speak')}
            value={main}
            options={[{ value: 'auto', label: t('languages.auto') }, ...sorted]}
            onChange={(code) => void saveSetting('language', code)}
          />
        }
      />
      <SettingRow
        join
        icon={Languages}
        title={t('settings.language.others')}
        sub={t('settings.language.othersSub')}
        controls={
          <div className="flex max-w-[420px] flex-wrap items-center justify-end gap-1.5">
            {others.map((code) => (
              <span key={code} className="inline-flex items-center gap-1 rounded bg-raised px-2 py-0.5">
                {nameOf(code)}
                <button
                  type="button"
                  aria-label={t('settings.language.remove', { name: nameOf(code) })}
                  onClick={() =>
                    void saveSetting(
                      'languages',
                      others.filter((c) => c !== code),
                    )
                  }
                  className="text-muted hover:text-text"
                >
                  <X size={12} />
                </button>
              </span>
            ))}
            {others.length < MAX_OTHER_LANGUAGES && (
              <Select
                label={t('settings.language.add')}
                value=""
                options={[{ value: '', label: t('settings.language.add') }, ...addable]}
                onChange={(code) => {
                  if (code !== '') void saveSetting('languages', [...others, code]);
                }}
              />
            )}
          </div>
        }
      />
      <HotkeyRow
        join
        setting="language_hotkey"
        icon={Languages}
        title={t('settings.language.switch')}
        sub={others.length > 0 ? t('settings.language.switchSub') : t('settings.language.addFirst')}
      />
    </>
  );
}
