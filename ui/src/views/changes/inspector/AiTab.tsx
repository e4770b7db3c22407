// The inspector's AI tab: a review of the staged changes with a chosen profile, its
// findings, and a suggested commit message. AI replies are drawn as plain text.
import { useMemo, useState } from 'preact/hooks';
import { Check, Loader, Sparkles } from 'lucide-preact';
import { t } from '../../../i18n';
import { sortFindings } from '../../../lib/review';
import { commitFormStore } from '../../../stores/commitForm';
import { inspectorStore } from '../../../stores/inspector';
import type { InspectorProps } from '../Inspector';
import { FindingCard } from './FindingCard';
import { ProfileMenu } from './ProfileMenu';
export function AiTab(props: InspectorProps) {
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
    <div class="in-body scroll-column">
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
