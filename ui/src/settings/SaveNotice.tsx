// A change of a setting that could not be saved: the reason, shown over whichever screen the change
// was made on until it is closed or a later change is saved.
import { useStore } from '../store/Store';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';

export function SaveNotice() {
  const { state, actions } = useStore();
  if (!state.saveError) return null;
  return (
    <div class="save-notice note bad" role="alert">
      <Icon name="warning" />
      <p class="save-notice-text">{`${state.saveError} ${uiText.settings.unsavedShown}`}</p>
      <button type="button" class="btn btn-text btn-small" onClick={() => actions.dismissSaveError()}>
        {uiText.settings.unsavedClose}
      </button>
    </div>
  );
}
