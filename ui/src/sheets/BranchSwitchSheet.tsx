// Switching to a branch while the working tree has changes: carry them, stash them here, or
// (when git refused the checkout) discard them.
import { t } from '../i18n';
import { branchStore } from '../stores/branches';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { SheetFrame } from '../components/SheetFrame';
import type { SheetProps } from './registry';

export function BranchSwitchSheet(props: SheetProps<'branchSwitch'>) {
  const { branch, kind, create } = props.sheet.payload;
  const state = repoStore.active();
  if (!state) return null;
  const close = () => sheetStore.close();
  const go = (road: 'carry' | 'stash' | 'discard') => () => {
    close();
    void branchStore.switchWithChanges(road, branch, create ?? false);
  };
  const cancel = (
    <button type="button" class="btn" onClick={close}>
      {t('common.cancel')}
    </button>
  );
  return kind === 'switch' ? (
    <SheetFrame
      title={t('content.branchSwitch.title', { branch })}
      subtitle={t('content.branchSwitch.message', { branch, current: state.currentBranch ?? '' })}
      width={props.width}
      onClose={close}
    >
      <div class="sheet-actions">
        {cancel}
        <button type="button" class="btn" onClick={go('stash')}>
          {t('content.branchSwitch.stashHere')}
        </button>
        <button type="button" class="btn primary" onClick={go('carry')}>
          {t('content.branchSwitch.carry', { branch })}
        </button>
      </div>
    </SheetFrame>
  ) : (
    <SheetFrame title={t('content.checkout.title', { branch })} subtitle={t('content.checkout.message')} width={props.width} onClose={close}>
      <div class="sheet-actions">
        {cancel}
        <button type="button" class="btn destructive" onClick={go('discard')}>
          {t('content.checkout.discardAndSwitch')}
        </button>
        <button type="button" class="btn primary" onClick={go('stash')}>
          {t('content.checkout.stashAndSwitch')}
        </button>
      </div>
    </SheetFrame>
  );
}
