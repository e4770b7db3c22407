// One finding of a review: its severity, title, place and detail, and a way to its file.
import type { ReviewItem } from '../../../api/types';
import { t } from '../../../i18n';
import { findingLocation } from '../../../lib/review';
export function FindingCard(props: { finding: ReviewItem; onSelectFile: (path: string) => void }) {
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
