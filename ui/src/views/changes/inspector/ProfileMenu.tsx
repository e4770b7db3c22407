// The menu that starts a review: the repository's profiles and the user's, the deep review
// where the provider is a command-line one, and the way to manage the profiles.
import { Check } from 'lucide-preact';
import { t } from '../../../i18n';
import { mergeReviewProfiles, type OfferedProfile } from '../../../lib/review';
import { ContextMenu, MenuItem, MenuLabel, MenuSeparator } from '../../../components/ContextMenu';
import { aiSettingsStore, isCliPreset } from '../../../stores/aiSettings';
import { sheetStore } from '../../../stores/feedback';
import { inspectorStore } from '../../../stores/inspector';
import { repoStore } from '../../../stores/repo';
import { reviewProfileStore } from '../../../stores/reviewProfiles';
export function ProfileMenu(props: { repo: string; at: { x: number; y: number }; onClose: () => void }) {
  const repoProfiles = repoStore.active()?.reviewProfiles ?? [];
  const offered = mergeReviewProfiles(reviewProfileStore.s.profiles.value, repoProfiles, t);
  const cli = isCliPreset(aiSettingsStore.s.preset.value);
  const deep = reviewProfileStore.s.deep.value;
  // Read for the check mark; the per-repository choice falls back to the last one anywhere.
  reviewProfileStore.s.lastProfileByRepo.value;
  const last = reviewProfileStore.lastProfileFor(props.repo);
  const inRepo = offered.filter((p) => p.scope === 'repo');
  const others = offered.filter((p) => p.scope !== 'repo');
  const height = 40 + 28 * offered.length + (inRepo.length > 0 ? 28 : 0) + (cli ? 70 : 40);
  const entry = (p: OfferedProfile) => (
    <MenuItem
      key={`${p.scope ?? 'user'}:${p.id}`}
      label={p.name}
      icon={p.id === last ? <Check size={14} /> : undefined}
      onSelect={() => {
        props.onClose();
        void inspectorStore.review(props.repo, p);
      }}
    />
  );
  return (
    <ContextMenu at={props.at} width={300} height={height} onClose={props.onClose}>
      {inRepo.length > 0 && <MenuLabel text={t('review.profiles.repo')} />}
      {inRepo.map(entry)}
      <MenuLabel text={t(inRepo.length > 0 ? 'review.profiles.mine' : 'review.profile')} />
      {others.map(entry)}
      {cli && (
        <>
          <MenuSeparator />
          <MenuItem
            label={t('review.deep')}
            icon={deep ? <Check size={14} /> : undefined}
            onSelect={() => reviewProfileStore.setDeep(!deep)}
          />
        </>
      )}
      <MenuSeparator />
      <MenuItem
        label={t('review.manage')}
        onSelect={() => {
          props.onClose();
          sheetStore.open({ kind: 'aiSettings' });
        }}
      />
    </ContextMenu>
  );
}
