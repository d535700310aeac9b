import { cn } from '../../lib/cn';
import { t } from '../../native/i18n';
import { PageTitle } from '../../widgets/PageTitle';
import { navStore } from '../navStore';
import { AboutTab } from './AboutTab';
import { CleanupTab } from './CleanupTab';
import { FeedbackForm } from './FeedbackForm';
import { GeneralTab, SpeechTab } from './GeneralSpeechPage';
import { PrivacyTab } from './PrivacyTab';

const TABS = ['general', 'speech', 'cleanup', 'privacy', 'about'] as const;
type Tab = (typeof TABS)[number];

/** The Settings page: five tabs; a tab name none of them has shows General. */
export function SettingsPage() {
  const stored = navStore((s) => s.settingsTab);
  const feedback = navStore((s) => s.feedback);
  const tab: Tab = (TABS as readonly string[]).includes(stored) ? (stored as Tab) : 'general';
  return (
    <div className="flex h-full flex-col" data-testid="settings-page">
      <PageTitle text={t('settings.title')} />
      <div role="tablist" className="mx-8 mt-3 flex gap-[22px] border-b border-line">
        {TABS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={id === tab}
            onClick={() => navStore.setState({ settingsTab: id })}
            className={cn('relative pb-2.5', id === tab ? 'font-semibold text-text' : 'text-muted')}
          >
            {t(`settings.tabs.${id}`)}
            {id === tab && (
              <span className="absolute bottom-0 left-1/2 h-[3px] w-[18px] -translate-x-1/2 rounded bg-yellow-line" />
            )}
          </button>
        ))}
      </div>
      {/* One scrolling area per tab, so every tab opens at its top. */}
      <div key={tab} className="min-h-0 flex-1 overflow-y-auto px-8 py-5" data-testid="settings-scroll">
        <div className="max-w-[860px]">
          {tab === 'general' && <GeneralTab />}
          {tab === 'speech' && <SpeechTab />}
          {tab === 'cleanup' && <CleanupTab />}
          {tab === 'privacy' && <PrivacyTab />}
          {tab === 'about' && <AboutTab />}
        </div>
      </div>
      {feedback && <FeedbackForm key={feedback} kind={feedback} />}
    </div>
  );
}
