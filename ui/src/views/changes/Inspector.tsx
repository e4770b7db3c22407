// The inspector beside the diff: an AI review of the staged changes with a chosen profile,
// a suggested commit message, and the blame and facts of the selected file. AI replies are
// drawn as plain text.
import { useMemo, useState } from 'preact/hooks';
import { Check, Loader, Sparkles, X } from 'lucide-preact';
import type { FileDiffDto, ReviewItem } from '../../api/types';
import { t } from '../../i18n';
import { findingLocation, mergeReviewProfiles, sortFindings, type OfferedProfile } from '../../lib/review';
import { BlameView } from '../../components/blame/BlameView';
import { ContextMenu, MenuItem, MenuLabel, MenuSeparator } from '../../components/ContextMenu';
import { aiSettingsStore, isCliPreset } from '../../stores/aiSettings';
import { commitFormStore } from '../../stores/commitForm';
import { sheetStore } from '../../stores/feedback';
import { inspectorStore } from '../../stores/inspector';
import { repoStore } from '../../stores/repo';
import { reviewProfileStore } from '../../stores/reviewProfiles';
import { uiPrefsStore, type InspectorTab } from '../../stores/uiPrefs';
import type { Selection } from './explorerModel';
import './inspector.css';

export interface InspectorProps {
  repo: string;
  selection: Selection | null;
  status: string | null;
  diff: readonly FileDiffDto[];
  stagedCount: number;
  onSelectFile: (path: string) => void;
  onShowChange: (oid: string) => void;
  onGoToHistory: (oid: string) => void;
}

const tabs: [InspectorTab, string][] = [
  ['ai', 'inspector.tab.ai'],
  ['blame', 'inspector.tab.blame'],
  ['file', 'inspector.tab.file'],
];

export function Inspector(props: InspectorProps) {
  const tab = uiPrefsStore.s.inspectorTab.value;
  return (
    <div class="inspector">
      <div class="in-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            class={tab === id ? 'in-tab active' : 'in-tab'}
            onClick={() => uiPrefsStore.setInspectorTab(id)}
          >
            {id === 'ai' && <Sparkles size={13} />}
            {t(label)}
          </button>
        ))}
        <span class="spacer" />
        <button
          type="button"
          class="icon-btn in-close"
          title={t('inspector.hide')}
          aria-label={t('inspector.hide')}
          onClick={() => uiPrefsStore.setInspectorOpen(false)}
        >
          <X size={15} />
        </button>
      </div>
      {tab === 'ai' ? (
        <AiTab {...props} />
      ) : tab === 'blame' ? (
        props.selection ? (
          <BlameView
            key={`${props.repo}\n${props.selection.path}`}
            repo={props.repo}
            path={props.selection.path}
            onShowCommit={props.onShowChange}
            onGoToHistory={props.onGoToHistory}
          />
        ) : (
          <div class="in-body">
            <p class="sheet-hint">{t('inspector.selectFile')}</p>
          </div>
        )
      ) : (
        <FileTab {...props} />
      )}
    </div>
  );
}

function AiTab(props: InspectorProps) {
  const review = inspectorStore.s.review.value;
  const suggested = inspectorStore.s.suggested.value;
  const reviewing = inspectorStore.s.reviewing.value;
  const generating = inspectorStore.s.generating.value;
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const selectedPath = props.selection?.path ?? null;
  const findings = useMemo(
    () => (review ? sortFindings(review.report.items, selectedPath) : []),
    [review, selectedPath],
  );
  return (
    <div class="in-body">
      <div class="in-row">
        <h4 class="in-title">{t('inspector.review.title')}</h4>
        <span class="spacer" />
        <button
          type="button"
          class="btn small accent in-review"
          disabled={props.stagedCount === 0 || reviewing}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenuAt({ x: r.right - 300, y: r.bottom + 4 });
          }}
        >
          {reviewing && <Loader size={13} class="spin" />}
          {t('inspector.review.run')}
        </button>
      </div>
      {menuAt && <ProfileMenu repo={props.repo} at={menuAt} onClose={() => setMenuAt(null)} />}
      {!review ? (
        <p class="sheet-hint">{t('inspector.review.empty')}</p>
      ) : findings.length === 0 ? (
        <p class="in-review-text">{review.report.text.trim() !== '' ? review.report.text : t('inspector.review.none')}</p>
      ) : (
        findings.map((f, i) => <FindingCard key={i} finding={f} onSelectFile={props.onSelectFile} />)
      )}
      <div class="in-row">
        <h4 class="in-title">{t('inspector.message.title')}</h4>
        <span class="spacer" />
        <button
          type="button"
          class="btn small ghost in-generate"
          disabled={props.stagedCount === 0 || generating}
          onClick={() => void inspectorStore.suggestMessage(props.repo, commitFormStore.s.breaking.peek())}
        >
          {generating ? <Loader size={13} class="spin" /> : <Sparkles size={13} />}
          {t('inspector.message.generate')}
        </button>
      </div>
      {suggested !== null && (
        <div class="in-card ai">
          <p class="in-suggested">{suggested}</p>
          <button type="button" class="btn small in-use-message" onClick={() => commitFormStore.loadFrom(suggested)}>
            <Check size={13} />
            {t('inspector.message.use')}
          </button>
        </div>
      )}
    </div>
  );
}

function FindingCard(props: { finding: ReviewItem; onSelectFile: (path: string) => void }) {
  const f = props.finding;
  const location = findingLocation(f);
  return (
    <div class={`in-card sev-${f.severity}`}>
      <div class="in-finding-head">
        <span class={`in-sev sev-${f.severity}`} title={t(`review.severity.${f.severity}`)} />
        <span class="in-finding-title">{f.title}</span>
      </div>
      {location !== null && <span class="mono in-location">{location}</span>}
      {f.detail && <p class="in-detail">{f.detail}</p>}
      {f.file && (
        <button type="button" class="btn small ghost in-goto" onClick={() => props.onSelectFile(f.file)}>
          {t('inspector.review.goTo')}
        </button>
      )}
    </div>
  );
}

function ProfileMenu(props: { repo: string; at: { x: number; y: number }; onClose: () => void }) {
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

function FileTab(props: InspectorProps) {
  const sel = props.selection;
  const diff = sel ? props.diff.find((d) => d.path === sel.path) : undefined;
  if (!sel || !diff) {
    return (
      <div class="in-body">
        <p class="sheet-hint">{t('inspector.selectFile')}</p>
      </div>
    );
  }
  let additions = 0;
  let deletions = 0;
  for (const h of diff.hunks)
    for (const l of h.lines) {
      if (l.kind === 'add') additions++;
      else if (l.kind === 'del') deletions++;
    }
  return (
    <div class="in-body">
      <dl class="in-facts">
        <dt>{t('inspector.file.path')}</dt>
        <dd class="mono">{diff.path}</dd>
        {props.status !== null && (
          <>
            <dt>{t('inspector.file.status')}</dt>
            <dd>{t(`explorer.status.${props.status}`)}</dd>
          </>
        )}
        <dt>{t('inspector.file.staged')}</dt>
        <dd>{t(sel.staged ? 'explorer.legend.staged' : 'explorer.legend.unstaged')}</dd>
        <dt>{t('inspector.file.changes')}</dt>
        <dd class="mono">
          <span class="in-add">+{additions}</span> <span class="in-del">{'\u2212'}{deletions}</span>
        </dd>
        <dt>{t('inspector.file.hunks')}</dt>
        <dd>{diff.hunks.length}</dd>
      </dl>
    </div>
  );
}
