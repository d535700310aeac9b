import { Bug, Download, MessageSquare } from 'lucide-react';
import { useEffect, useState } from 'react';
import { commands } from '../../native/commands';
import { t } from '../../native/i18n';
import { saveSetting, settingsStore } from '../../lib/stores';
import { Button } from '../../widgets/Button';
import { SectionHeading } from '../../widgets/PageTitle';
import { SettingRow } from '../../widgets/SettingRow';
import { Switch } from '../../widgets/Switch';
import { navStore } from '../navStore';
import { AppIcon } from './AppIcon';
import { UpdateControl } from './UpdateControl';

type AppInfo = { name: string; version: string; dataDir: string };

/** The program's name and version with the update line, automatic updates, feedback and the data folder. */
export function AboutTab() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const autoUpdate = settingsStore((s) => s.settings?.autoUpdate !== false);
  useEffect(() => {
    commands.appInfo().then(setInfo, () => {});
  }, []);
  if (!info) return null;
  return (
    <div className="flex flex-col gap-1" data-testid="about-tab">
      <div className="mt-1 mb-1.5 flex items-center gap-[18px]">
        <AppIcon size={64} />
        <div className="min-w-0 flex-1">
          <div className="text-[22px] font-semibold tracking-[-0.01em]">{t('app.name')}</div>
          <div className="text-faint">{t('settings.aboutVersion', { version: info.version })}</div>
        </div>
        <UpdateControl />
      </div>
      <SettingRow
        icon={Download}
        title={t('settings.about.autoUpdate')}
        sub={t('settings.about.autoUpdateSub')}
        controls={
          <Switch
            on={autoUpdate}
            label={t('settings.about.autoUpdate')}
            onChange={(on) => void saveSetting('auto_update', on)}
          />
        }
      />
      <SectionHeading text={t('settings.about.help')} />
      <SettingRow
        icon={MessageSquare}
        title={t('settings.about.sendFeedback')}
        sub={t('settings.about.sendFeedbackSub')}
        controls={
          <Button onClick={() => navStore.setState({ feedback: 'feedback' })}>
            {t('settings.about.sendFeedback')}
          </Button>
        }
      />
      <SettingRow
        join
        icon={Bug}
        title={t('settings.about.report')}
        sub={t('settings.about.reportSub')}
        controls={
          <Button onClick={() => navStore.setState({ feedback: 'problem' })}>{t('settings.about.report')}</Button>
        }
      />
      <SectionHeading text={t('settings.about.more')} />
      <SettingRow
        testId="data-folder"
        title={t('settings.about.dataFolder')}
        sub={<span className="break-all select-text">{info.dataDir}</span>}
      />
    </div>
  );
}
