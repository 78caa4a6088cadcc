/*
 * Gives the French wording of every built-in LangString, one entry per BuiltinLangString number,
 * for the French BuiltinLanguage of languages.cpp.
 */
#include "builder/languages/tables.h"

namespace kovac {

// Entries must stay in the enum's order because each text is found by its index. A text split over
// several lines is still one entry, since adjacent literals join, so a stray or missing comma
// shifts every later text onto the wrong number. The array is sized LsBuiltinCount: too many
// entries fail to compile, and too few leave null pointers at the end. Every accented letter used
// lies in U+00A0-U+00FF, so Utf8ToCodePage maps each one to a single byte; for example, "é" (C3
// A9) becomes 0xE9. The byte unit is "o", and captions begin with " : " where English has ": ".
const char* const kFrenchTexts[LsBuiltinCount] = {
    "KOVA Install System " KOVA_VERSION,
    "Installation de $(Name)",
    "Application",
    "Espace disponible : ",
    "Espace requis : ",
    "Installation interrompue pendant l'écriture de : ",
    "La copie des fichiers a échoué",
    "Copier vers ",
    "Fonction introuvable : ",
    "Impossible de charger la bibliothèque : ",
    "Création du dossier : ",
    "Création du raccourci : ",
    "Programme de désinstallation créé : ",
    "Suppression du fichier : ",
    "Suppression au redémarrage : ",
    "Erreur lors de la création du raccourci : ",
    "Erreur lors de la création du programme de désinstallation : ",
    "Les données du programme d'installation sont endommagées. L'installation ne peut pas "
    "continuer.",
    "Impossible d'écrire le fichier :\r\n\r\n$0\r\n\r\nFermez le programme qui l'utilise "
    "et cliquez sur Réessayer, cliquez sur Ignorer pour passer ce fichier, ou sur "
    "Abandonner pour arrêter l'installation.",
    "Ouvrir : ",
    "Exécuter : ",
    "Extraction : ",
    "Erreur lors de l'ouverture du fichier en écriture : \r\n\r\n",
    "Le programme d'installation est endommagé (instruction non valide). L'installation ne "
    "peut pas continuer.",
    "Impossible d'appeler une bibliothèque : OLE n'a pas pu être initialisé : ",
    "Dossier de destination : ",
    "Suppression du dossier : ",
    "Renommer au redémarrage : ",
    "Renommer : ",
    "Ignoré : ",
    "Copier les détails dans le presse-papiers",
    "Désinstallation de $(Name)",
    "o",
    " K",
    " M",
    " G",
    "&Suivant >",
    "< &Précédent",
    "Annuler",
    "&Installer",
    "&Désinstaller",
    "&Fermer",
    " : Contrat de licence",
    "Veuillez lire les termes de la licence avant d'installer $(Name).",
    "J'&accepte les termes du contrat de licence",
    "Je &n'accepte pas les termes du contrat de licence",
    " : Composants",
    "Choisissez les parties de $(Name) que vous souhaitez installer.",
    "Sélectionnez le type d'installation :",
    "Ou choisissez vous-même les composants :",
    "Cochez les composants que vous souhaitez installer et décochez ceux dont vous ne "
    "voulez pas.",
    "Composants à installer :",
    " : Dossier d'installation",
    "$(Name) va être installé dans le dossier ci-dessous. Pour l'installer ailleurs, "
    "cliquez sur Parcourir et choisissez un autre dossier.",
    "Dossier de destination",
    "P&arcourir...",
    "Choisissez le dossier dans lequel installer $(Name) :",
    " : Installation en cours",
    "Veuillez patienter pendant l'installation de $(Name).",
    "Afficher les &détails",
    "Terminé",
    " : Confirmation",
    "Supprimer $(Name) de votre ordinateur.",
    "$(Name) va être supprimé du dossier ci-dessous. Cliquez sur Désinstaller pour "
    "continuer.",
    " : Désinstallation en cours",
    "Veuillez patienter pendant la suppression de $(Name).",
    "Terminé",
    " : Terminé",
    "Le dossier d'installation ne peut pas être utilisé : un dossier de son chemin porte "
    "un nom que le jeu de caractères de ce programme d'installation ne peut pas "
    "représenter.",
};

}  // namespace kovac
