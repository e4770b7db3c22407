// The blame of one file of the active repository, from the changes view's file menu.
import { BlameView } from '../components/blame/BlameView';
import { SheetFrame } from '../components/SheetFrame';
import { t } from '../i18n';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import type { SheetProps } from './registry';

export function BlameSheet(props: SheetProps<'blame'>) {
  const repo = repoStore.s.activePath.value;
  const close = () => sheetStore.close();
  return (
    <SheetFrame title={props.title} subtitle={props.sheet.path} width={props.width} onClose={close}>
      {repo !== null && <BlameView key={repo} repo={repo} path={props.sheet.path} />}
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={close}>
          {t('common.close')}
        </button>
      </div>
    </SheetFrame>
  );
}
