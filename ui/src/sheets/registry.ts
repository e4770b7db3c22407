// Every sheet kind with its title key, width and component. A kind added to `Sheet` without
// its entry here does not compile.
import type { ComponentType } from 'preact';
import type { Sheet } from '../stores/feedback';
import { AiSettingsSheet } from './AiSettingsSheet';
import { AppearanceSheet } from './AppearanceSheet';
import { AuthSheet } from './AuthSheet';
import { BlameSheet } from './BlameSheet';
import { BranchCompareSheet } from './BranchCompareSheet';
import { BranchSwitchSheet } from './BranchSwitchSheet';
import { CloneSheet } from './CloneSheet';
import { CreateTagSheet } from './CreateTagSheet';
import { ConflictSheet } from './ConflictSheet';
import { OutputSheet } from './OutputSheet';
import { RenameBranchSheet } from './RenameBranchSheet';
import { RepoSettingsSheet } from './RepoSettingsSheet';
import { StashSheet } from './StashSheet';

export type SheetKind = Sheet['kind'];
export type SheetOf<K extends SheetKind> = Extract<Sheet, { kind: K }>;

// What the host hands a sheet: the open sheet with its payload, and the entry's translated
// title and width (a sheet may draw its own instead).
export interface SheetProps<K extends SheetKind> {
  sheet: SheetOf<K>;
  title: string;
  width: number;
}

export interface SheetEntry<K extends SheetKind> {
  title: string;
  width: number;
  component: ComponentType<SheetProps<K>>;
}

export type SheetRegistry = { [K in SheetKind]: SheetEntry<K> };

export const sheetRegistry: SheetRegistry = {
  output: { title: '', width: 640, component: OutputSheet },
  appearance: { title: 'settings.appearance.title', width: 420, component: AppearanceSheet },
  clone: { title: 'content.repos.clone', width: 460, component: CloneSheet },
  auth: { title: 'content.auth.title', width: 460, component: AuthSheet },
  stash: { title: 'stash.title', width: 1320, component: StashSheet },
  conflicts: { title: 'conflict.title', width: 1100, component: ConflictSheet },
  repoSettings: { title: 'repoSettings.title', width: 520, component: RepoSettingsSheet },
  aiSettings: { title: 'settings.title', width: 900, component: AiSettingsSheet },
  createTag: { title: 'tags.new', width: 420, component: CreateTagSheet },
  branchCompare: { title: 'content.branches.compare', width: 1320, component: BranchCompareSheet },
  branchSwitch: { title: 'content.bar.currentBranch', width: 480, component: BranchSwitchSheet },
  blame: { title: 'blame.title', width: 1040, component: BlameSheet },
  renameBranch: { title: 'content.branches.rename', width: 420, component: RenameBranchSheet },
};
