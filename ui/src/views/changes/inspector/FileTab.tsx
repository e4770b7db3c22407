// The inspector's file tab: the facts of the selected file (path, status, side, changed
// lines and hunks).
import { t } from '../../../i18n';
import type { InspectorProps } from '../Inspector';
export function FileTab(props: InspectorProps) {
  const sel = props.selection;
  const diff = sel ? props.diff.find((d) => d.path === sel.path) : undefined;
  if (!sel || !diff) {
    return (
      <div class="in-body scroll-column">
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
    <div class="in-body scroll-column">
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
