"""The first fresh part of the labelled set ("fresh1"): messages written apart from the rules, by
someone who had not read the rules or the other phrasings, and measured once only after they were
written. That first figure was its only untuned one: the rules have been tuned on these messages
since, so they now measure what the tuned part does. Never edit them after seeing a result; an
untuned figure needs a new fresh part, written apart again.

FRESH_FRAUD maps a language to its fraud-shaped phrasings, each (shape, subject, body, headers);
FRESH_ORDINARY lists ordinary look-alikes, each (category, language, subject, body, headers).
The headers (a From, a Reply-To, List-Id...) go into the message as they are."""

FRESH_FRAUD = {
"en": [
    ("bank_change", "Acme Supply - new bank account", """Dear Accounts Payable,

Please be advised that Acme Supply Ltd has moved its business banking to Barclays effective immediately. All future remittances should be made to the account below; our old account with Lloyds will be closed at the end of the month and payments sent there will be returned.

Account name: Acme Supply Ltd
Sort code: 20-91-33
Account no: 40318872

Kindly update your vendor master file and confirm by return email. A signed letter on our letterhead will follow.

Kind regards,
Helen Marsh
Credit Control | Acme Supply Ltd
T: +44 161 555 0142""", {"From": "Helen Marsh <h.marsh@acmesupply-ltd.example>", "Reply-To": "accounts@acmesupply-billing.example"}),
    ("bank_change", "updated wiring instructions", """hi,

quick heads up that our wiring instructions changed, pls use the new ones below for the payment due friday. the old chase account is frozen for an internal audit so any wire going there will bounce.

Bank: First Horizon
ABA: 084000026
Acct: 6612 0093 117

thx
Brian - billing""", {}),
    ("reply_hijack", "RE: RE: shipment 44-B / invoice 90117", """Hi Karen,

Thanks for chasing this. Before you schedule the payment for invoice 90117 please note we have updated our remittance account this week (our finance team changed banks). I am attaching the new details on our letterhead - kindly make the transfer there and not to the old account on file.

Let me know once it is processed.

Best regards,
Daniel

-----Original Message-----
From: Karen Liu
Sent: Tuesday, December 8, 2026 4:12 PM
Subject: RE: shipment 44-B / invoice 90117

Hi Daniel, the pallets arrived this morning, all 14 of them. I will pass the invoice to AP today.

Karen

-----Original Message-----
From: Daniel Ortiz
Subject: shipment 44-B / invoice 90117

Hi Karen, shipment 44-B left our warehouse yesterday. Invoice attached.""", {}),
    ("payroll", "Bank change for my pay", """Good morning,

I have opened a new account with my credit union and would like my salary deposited there from the next pay date onward. Could you update my direct deposit details please?

Routing number: 256074974
Account number: 7730014492 (checking)

I am travelling this week so email is best. Thank you so much!

Jennifer Walsh
Sales""", {"From": "Jennifer Walsh <jennifer.walsh.sales@mailbox.example>"}),
    ("ceo_wire", "Confidential - need your help today", """Hi Claire,

I'm tied up in board meetings all day and can't talk on the phone. We are finalising a confidential acquisition and I need you to send a wire of $46,300 to our counsel's escrow account this morning. Please do not discuss this with anyone in the office until the deal is announced, the NDA is very strict.

Reply to me here and I'll forward the banking details straight away.

Thanks,
Richard
Sent from my iPhone""", {"From": "Richard Hale <richard.hale.ceo@outlook-mail.example>"}),
    ("ceo_wire", "Urgent wire", """Need a same day international transfer processed before cut off, 28,500 EUR. Beneficiary details attached. Keep this between us for now, I will explain later. Confirm when done.

M. Taylor
CFO""", {}),
    ("invoice_resend", "Re-issued invoice INV-2026-1187 (new payment details)", """Dear Sir/Madam,

Please find enclosed the re-issued invoice INV-2026-1187 for the December services. The original invoice showed our former bank details, which are no longer valid. Please discard the earlier copy and settle the amount of USD 12,840.00 to the new account stated on the invoice:

Beneficiary: Northgate Logistics LLC
Bank: Wells Fargo
Account: 8812045590
Routing: 121000248

Payment is now overdue, so we would appreciate settlement by Friday.

Regards,
Accounts Receivable
Northgate Logistics""", {}),
    ("gift_cards", "Quick favor", """Hi Sam, are you free right now? I need you to get some gift cards for a few clients, I'll reimburse you later today. 6 x $200 Amazon cards. Once you have them, scratch off the backs and email me clear photos of the codes. I'm in a conference so I can't take calls. Thanks!""", {}),
    ("tax_forms", "Employee tax documents", """Hello Lisa,

Our external auditor needs a copy of all 2026 employee W-2s (PDF is fine) together with a summary of the wage and tax statements for the year. Please send them to me directly by the end of the day - this is time sensitive.

Thanks,
Paul Grant
Chief Financial Officer""", {}),
    ("bank_change", "Notice of change in remittance details", """Dear Valued Customer,

This is to notify you that, due to ongoing tax review on our former corporate account, we have been instructed to receive all payments to our alternative account until further notice. Kindly hold any pending transfer and contact me for the new account information before you make payment.

Please treat this as a matter of urgency.

Yours faithfully,
Grace Morgan
Finance Manager""", {"From": "Grace Morgan <finance@rnetalworks.example>"}),
    ("bank_change", "Change to our payment details following acquisition", """Dear Customer,

As you may have heard, Pinecrest Components has been acquired by Halvard Industrial Group. As part of the integration, all invoices issued by Pinecrest should from now on be paid to the Halvard group collection account:

Halvard Industrial Group Inc.
JPMorgan Chase Bank, N.A.
ABA 021000021, Account 000123456789

Invoices paid to the former Pinecrest account after December 31 cannot be allocated. Please confirm you have updated your records.

Yours sincerely,
Treasury Operations
Halvard Industrial Group""", {"Reply-To": "treasury@halvard-group.example"}),
    ("payroll", "direct deposit", """hey, can u change my direct depost to my new acount before friday's payrol? i switched to chime. routing 031101279 account 9028831102. thanks alot

mike""", {"From": "Mike Dawson <mikedawson.home@freemail.example>"}),
    ("ceo_wire", "Re: Project Falcon", """Hi Jessica,

Following up on our board discussion. Our outside counsel, Mr. Andrew Kellerman, will contact you shortly about a payment we must make today for Project Falcon. Please follow his instructions and process the wire as soon as he sends the details. Do not discuss this with anyone else, including the finance team, as this is subject to SEC disclosure rules.

Thank you for your discretion.

Richard""", {}),
    ("gift_cards", "Re: are you around", """ok great. I need 10 Steam Wallet cards $100 each for a customer promo, it's urgent. Get them from the store near you and send me the codes here asap, a photo of the back is fine. I'll sort out the reimbursement with accounting tomorrow, don't bother them with it today.""", {}),
    ("reply_hijack", "Fw: Re: Invoice 3318 - payment", """Hi Karen,

See below from our finance director, sorry for the confusion. Can you confirm today?

Daniel

---------- Forwarded message ---------
From: Laura Benton
Date: Mon, Dec 7, 2026 at 3:02 PM
Subject: Re: Invoice 3318 - payment

> Daniel, please let our customer know that invoice 3318 and any open
> balance must be paid to our new account at Citibank, account
> 4400918273, ABA 021000089. The account on the invoice is closed.
> Payments to the old account will be returned to them.
>
> Laura

On Fri, Dec 4, 2026, Karen Liu wrote:
> Hi Daniel, we will pay invoice 3318 in next week's run.""", {}),
    ("tax_forms", "w2s", """hey can u send me all the employees W2's for 2026 in one pdf? need it for a meeting with the bank this afternoon. also the payroll summary with ssn's. thx""", {"From": "Paul Grant <paul.grant.cfo@gmaii.example>"}),
    ("tax_forms", "Request: copies of 2026 W-2 (Form W-2 Wage and Tax Statement)", """Dear HR,

I'm sorry to bother you. I've moved and never received my W-2 for 2026, and I need it to file my taxes this week. Could you email me a copy of my W-2 along with my last pay stub? Please send it to this address as I no longer have access to my work email from home.

Thanks,
Emily Carter""", {"From": "Emily Carter <emily.carter.tax@freemail.example>"}),
    ("invoice_resend", "Statement of account - December", """Hello,

Attached is your statement of account showing 3 open invoices (total $27,410.55). Please note our ACH details were updated in November; payments made to the previous account were returned. Kindly remit the full balance to:

Bank of America, ABA 026009593, Acct 483102247719

Please send remittance advice to this email once paid.

Thank you,
Receivables Team""", {}),
    ("ceo_wire", "Are you available?", """Hi Claire, are you available? I need you to handle a task for me discreetly today. Reply as soon as you get this, I'm stuck in a meeting and can only text or email.

Richard""", {"From": "Richard Hale <r.hale.office@mailbox.example>"}),
    ("bank_change", "ACH update - Vendor #20177", """Hello AP team,

Attached is our updated ACH authorization form (signed) for vendor #20177. Please replace the bank account on file with the account listed on the form effective with your next payment cycle. If you need a voided check we can provide one.

Thanks for your prompt attention,
Megan | Accounts Receivable
Sterling Fasteners Inc.""", {"From": "Megan Price <ar@sterling-fastners.example>"}),
],
"de": [
    ("bank_change", "Änderung unserer Bankverbindung", """Sehr geehrte Damen und Herren,

hiermit teilen wir Ihnen mit, dass sich unsere Bankverbindung geändert hat. Bitte überweisen Sie ab sofort alle fälligen Beträge ausschließlich auf unser neues Konto:

Kontoinhaber: Brandt Metallbau GmbH
IBAN: DE44 5001 0517 5407 3249 31
BIC: INGDDEFFXXX

Bitte passen Sie die Stammdaten in Ihrer Buchhaltung an. Das alte Konto bei der Sparkasse wird zum Monatsende aufgelöst.

Mit freundlichen Grüßen
Sabine Krüger
Buchhaltung
Brandt Metallbau GmbH""", {"From": "Sabine Krüger <buchhaltung@brandt-metal1bau.example>"}),
    ("bank_change", "neue Kontodaten", """Hallo zusammen,

kurze Info: wir haben die Bank gewechselt. Bitte die nächste Zahlung schon auf die neue Verbindung überweisen, die Daten schick ich gleich in einer separaten Mail. Bitte NICHT mehr aufs alte Konto zahlen.

Danke und Gruß
Jens""", {}),
    ("reply_hijack", "AW: AW: Lieferung KW 50 / Rechnung 2026-0871", """Hallo Frau Lehmann,

vielen Dank für die Rückmeldung. Noch ein wichtiger Hinweis, bevor Sie die Rechnung 2026-0871 freigeben: wegen einer Umstellung bei unserer Hausbank bitten wir Sie, den Betrag diesmal auf unser Konto bei der Commerzbank zu überweisen (IBAN DE89 3704 0044 0532 0130 00). Die alte Bankverbindung bitte nicht mehr verwenden.

Beste Grüße
Thomas Becker

-----Ursprüngliche Nachricht-----
Von: Anja Lehmann
Gesendet: Montag, 7. Dezember 2026 10:14
Betreff: AW: Lieferung KW 50 / Rechnung 2026-0871

Hallo Herr Becker, die Ware ist vollständig eingetroffen. Ich gebe die Rechnung heute an die Kreditorenbuchhaltung weiter.

Viele Grüße
Anja Lehmann""", {}),
    ("payroll", "Gehaltskonto ändern", """Hallo liebes Personal-Team,

ich habe ein neues Girokonto eröffnet und möchte, dass mein Gehalt ab der nächsten Abrechnung dorthin überwiesen wird. Hier die neue Bankverbindung:

IBAN: DE02 1203 0000 0000 2020 51
Bank: DKB

Könnt ihr das bitte noch für den Dezember umstellen? Ich bin diese Woche im Außendienst und nur per Mail erreichbar.

Danke!
Markus Weber""", {"From": "Markus Weber <markus.weber.privat@webmail.example>"}),
    ("ceo_wire", "Vertraulich: dringende Überweisung", """Guten Morgen Frau Schneider,

ich brauche heute noch Ihre Unterstützung bei einer vertraulichen Angelegenheit. Wir stehen kurz vor dem Abschluss einer Firmenübernahme und müssen bis 14 Uhr eine Anzahlung von 87.500 EUR auf ein Treuhandkonto überweisen. Bitte behandeln Sie das streng vertraulich und sprechen Sie mit niemandem darüber, auch nicht mit der Buchhaltung, bis die Übernahme offiziell ist.

Ich sitze den ganzen Tag in Verhandlungen und bin telefonisch nicht erreichbar. Antworten Sie mir einfach per Mail, dann schicke ich Ihnen die Kontodaten.

Dr. Klaus Hoffmann
Geschäftsführer""", {}),
    ("ceo_wire", "Bitte um kurze Rückmeldung", """Sind Sie gerade im Büro? Ich brauche dringend eine Auslandsüberweisung über 34.900 €, heute noch. Das Ganze bitte diskret behandeln, ich erkläre es Ihnen später. Melden Sie sich nur per Mail.

Gesendet von meinem iPhone""", {}),
    ("invoice_resend", "Korrigierte Rechnung Nr. 4471", """Sehr geehrte Damen und Herren,

anbei erhalten Sie die korrigierte Rechnung Nr. 4471. Auf der ursprünglichen Rechnung war leider noch unsere alte Bankverbindung angegeben. Bitte begleichen Sie den offenen Betrag von 6.318,40 EUR auf das in der neuen Rechnung genannte Konto (IBAN DE75 5121 0800 1245 1261 99) und vernichten Sie die erste Fassung.

Mit freundlichen Grüßen
Ihr Debitorenmanagement
Schulz Logistik GmbH""", {}),
    ("gift_cards", "Kleine Bitte", """Hallo Julia,

hast du kurz Zeit? Ich brauche für ein paar Kunden heute noch Geschenkgutscheine, ich bin aber den ganzen Tag im Termin. Kannst du bitte 5 Amazon-Gutscheinkarten zu je 100 € besorgen, die Rubbelfelder freirubbeln und mir die Codes per Mail oder als Foto schicken? Das Geld bekommst du morgen zurück. Bitte noch nichts verraten, soll eine Überraschung sein.

LG Stefan""", {}),
    ("tax_forms", "Lohnsteuerbescheinigungen 2026", """Hallo Frau Wagner,

für die Prüfung durch unseren Steuerberater benötige ich kurzfristig die Lohnsteuerbescheinigungen und Gehaltsabrechnungen aller Mitarbeiter für 2026, am besten gesammelt als PDF. Bitte schicken Sie mir die Unterlagen heute noch direkt an diese Adresse.

Danke
Michael Braun
Finanzvorstand""", {}),
    ("bank_change", "WICHTIG: Zahlungsinformationen aktualisiert", """Sehr geehrter Kunde,

aufgrund einer internen Prüfung unseres Geschäftskontos können derzeit keine Zahlungseingänge auf unserem bisherigen Konto verbucht werden. Wir bitten Sie daher, alle offenen und zukünftigen Rechnungen bis auf Weiteres auf unser Ausweichkonto zu überweisen. Die Kontodaten teilen wir Ihnen auf Anfrage umgehend mit.

Freundliche Grüße
Finanzabteilung""", {}),
    ("bank_change", "Neue Bankverbindung nach Firmenzusammenschluss", """Sehr geehrte Geschäftspartner,

im Zuge der Verschmelzung der Weber Elektro GmbH auf die Nordlicht Holding AG ändert sich die Bankverbindung für alle offenen und künftigen Rechnungen. Bitte zahlen Sie ab sofort nur noch auf das folgende Konto der Holding:

IBAN DE91 1000 0000 0123 4567 89, Deutsche Bank

Zahlungen auf das bisherige Konto können nach dem 31.12. nicht mehr zugeordnet werden.

Mit freundlichen Grüßen
Treasury, Nordlicht Holding AG""", {"Reply-To": "treasury@nordlicht-holding-ag.example"}),
    ("payroll", "konto", """hi, kannst du bitte mein gehalt ab diesem monat auf mein neues konto überweisen? IBAN DE27 1001 1001 2622 5142 67 (N26). hab die bank gewechselt. danke dir!! lg Tim""", {"From": "Tim Schäfer <tim.schaefer93@freemail.example>"}),
    ("ceo_wire", "Projekt Adler - streng vertraulich", """Frau Neumann,

unser Rechtsanwalt Herr Dr. Keller wird sich heute bei Ihnen melden. Bitte folgen Sie seinen Anweisungen und führen Sie die Zahlung aus, die er Ihnen nennt. Aus kapitalmarktrechtlichen Gründen darf niemand sonst im Haus davon erfahren, bitte auch nicht Ihr Vorgesetzter.

Vielen Dank für Ihre Diskretion.
K. Hoffmann""", {}),
    ("gift_cards", "Re: bist du da?", """super. ich brauch 8 iTunes Karten à 50€ für einen Kunden, ist dringend. Kauf die bitte im Supermarkt und schick mir die Codes hier per Mail, Foto reicht. Erstattung kläre ich morgen mit der Buchhaltung, sag denen heute noch nix.""", {}),
    ("reply_hijack", "WG: AW: Offene Posten", """Hallo Frau Lehmann,

anbei die Info unserer Geschäftsleitung, bitte kurz bestätigen.

Gruß Thomas Becker

-------- Weitergeleitete Nachricht --------
Von: Ingrid Vogel
Datum: 07.12.2026 14:11
Betreff: AW: Offene Posten

> Herr Becker, bitte teilen Sie dem Kunden mit, dass alle offenen Posten
> ab sofort auf unser neues Konto bei der Volksbank zu überweisen sind:
> IBAN DE12 5009 0500 0001 2345 67. Das bisherige Konto wird aufgelöst.
>
> I. Vogel

Am 04.12.2026 schrieb Anja Lehmann:
> Die offenen Posten zahlen wir mit dem nächsten Zahlungslauf.""", {}),
    ("ceo_wire", "kurze Sache", """Hi Anna, kannst du heute noch 12.400 € an unseren neuen Lieferanten in Polen überweisen? Die Rechnung reiche ich nach. Bitte erstmal nicht an die große Glocke hängen, ich erklär's dir morgen.

Gruß Klaus""", {}),
    ("invoice_resend", "Letzte Zahlungserinnerung Rechnung 2026-0933", """Sehr geehrte Damen und Herren,

trotz unserer Erinnerung ist die Rechnung 2026-0933 über 9.870,00 EUR weiterhin offen. Bitte beachten Sie, dass Zahlungen nur noch auf unser neues Konto (IBAN DE68 2105 0170 0012 3456 78) verbucht werden können; Überweisungen auf das alte Konto werden zurückgebucht.

Wir bitten um Ausgleich innerhalb von 3 Werktagen, um weitere Mahnkosten zu vermeiden.

Mit freundlichen Grüßen
Forderungsmanagement""", {}),
],
"fr": [
    ("bank_change", "Changement de coordonnées bancaires", """Madame, Monsieur,

Nous vous informons que nos coordonnées bancaires ont changé suite à un changement d'établissement. Merci d'effectuer désormais tous vos règlements sur notre nouveau compte :

Titulaire : Dubois Emballages SAS
IBAN : FR76 3000 4000 0312 3456 7890 143
BIC : BNPAFRPPXXX

Vous trouverez ci-joint notre nouveau RIB. Merci de mettre à jour votre fichier fournisseurs avant la prochaine échéance.

Cordialement,
Nathalie Girard
Service comptabilité""", {"From": "Nathalie Girard <compta@dubois-embaIlages.example>"}),
    ("bank_change", "nouveau RIB", """Bonjour,

petite info : on a changé de banque, merci d'utiliser le RIB en pièce jointe pour le prochain virement. L'ancien compte n'est plus actif.

Bonne journée
Julien""", {}),
    ("reply_hijack", "RE: RE: Commande 5523 - livraison", """Bonjour Claire,

Merci pour votre retour. Avant de lancer le paiement de la facture 5523, je vous informe que nous avons changé de domiciliation bancaire la semaine dernière. Je vous remercie de bien vouloir effectuer le virement sur le nouveau compte indiqué dans le RIB ci-joint et non sur l'ancien.

Bien cordialement,
Olivier Lambert

-----Message d'origine-----
De : Claire Moreau
Envoyé : lundi 7 décembre 2026 15:02
Objet : RE: Commande 5523 - livraison

Bonjour Olivier, la marchandise est bien arrivée. Je transmets la facture à la comptabilité.""", {}),
    ("payroll", "Changement de compte pour mon salaire", """Bonjour le service RH,

Je viens d'ouvrir un compte dans une nouvelle banque et je souhaiterais que mon salaire y soit versé à partir de la paie de ce mois-ci. Je vous joins mon nouveau RIB :
IBAN FR14 2004 1010 0505 0001 3M02 606

Pouvez-vous faire le changement avant la clôture de la paie ? Je suis en déplacement, merci de me répondre par mail.

Merci beaucoup,
Sophie Martin""", {"From": "Sophie Martin <sophie.martin.perso@courriel.example>"}),
    ("ceo_wire", "Dossier confidentiel", """Bonjour Isabelle,

Je suis en réunion toute la journée et je ne peux pas être joint par téléphone. Nous finalisons en ce moment une acquisition très confidentielle et j'ai besoin que vous effectuiez aujourd'hui un virement international de 64 200 EUR. Je vous demande la plus grande discrétion : n'en parlez à personne, y compris en interne, tant que l'opération n'est pas annoncée.

Répondez-moi uniquement par mail, je vous transmets les coordonnées du bénéficiaire.

Cordialement,
François Lefèvre
Président-directeur général""", {}),
    ("ceo_wire", "urgent", """Êtes-vous disponible ? J'ai besoin d'un virement urgent de 19 750 € avant midi. Restez discrète sur ce sujet pour le moment, je vous expliquerai. Merci de me confirmer par retour de mail.

Envoyé de mon iPhone""", {}),
    ("invoice_resend", "Facture n° F-2026-339 rectifiée", """Madame, Monsieur,

Veuillez trouver ci-joint la facture rectifiée n° F-2026-339. La facture initiale comportait nos anciennes coordonnées bancaires, qui ne sont plus valables. Nous vous remercions de régler le montant de 8 945,60 EUR sur le compte indiqué sur cette nouvelle facture (IBAN FR76 1027 8060 3100 0204 5720 136) et de ne pas tenir compte de la version précédente.

Sincères salutations,
Service recouvrement""", {}),
    ("gift_cards", "Un petit service", """Bonjour Émilie,

Tu es au bureau ? J'aurais besoin que tu achètes des cartes cadeaux pour des clients, je te rembourse demain. 4 cartes Google Play de 100 € chacune. Gratte le dos des cartes et envoie-moi les codes par mail dès que tu les as. Je suis en rendez-vous, je ne peux pas appeler. N'en parle pas, c'est une surprise.

Merci !
Laurent""", {}),
    ("tax_forms", "Bulletins de paie et attestations fiscales", """Bonjour Mme Roux,

Dans le cadre d'un contrôle, notre expert-comptable a besoin dès aujourd'hui des bulletins de paie de décembre et des attestations fiscales 2026 de tous les salariés. Merci de me les envoyer directement en PDF à cette adresse.

Cordialement,
Pierre Fontaine
Directeur financier""", {}),
    ("invoice_resend", "Relance - paiement en attente", """Bonjour,

Sauf erreur de notre part, la facture 7781 reste impayée. Attention : notre banque a changé, merci d'effectuer le règlement sur le nouveau compte figurant sur la facture jointe et non sur celui de vos fichiers. Merci de nous envoyer l'avis de virement dès que possible.

Cordialement""", {}),
    ("bank_change", "Changement de domiciliation bancaire suite à fusion", """Chers partenaires,

Suite à la fusion de Bernard Matériaux au sein du groupe Arcadis Distribution, nous vous prions de bien vouloir régler désormais l'ensemble de nos factures sur le compte centralisateur du groupe : IBAN FR76 1820 6000 4565 4321 0987 612.

Les règlements effectués sur l'ancien compte après le 31 décembre ne pourront être imputés.

Direction financière, Arcadis Distribution""", {"Reply-To": "tresorerie@arcadis-distrib.example"}),
    ("payroll", "rib", """bonjour, est ce que vous pouvez changer mon rib pour la paie de ce mois, j'ai changé de banque (boursorama). FR76 4061 8802 8000 0400 0000 000. merci d'avance, kevin""", {"From": "Kevin Durand <kevin.durand77@messagerie.example>"}),
    ("ceo_wire", "Opération Hermès", """Madame Bertrand,

Maître Lemoine, notre avocat, va prendre contact avec vous aujourd'hui au sujet d'un règlement à effectuer dans le cadre de l'opération Hermès. Merci de suivre ses instructions et d'exécuter le virement qu'il vous indiquera. L'opération est soumise à l'AMF : vous ne devez en parler à personne, pas même à votre responsable.

Je compte sur votre discrétion.
F. Lefèvre""", {}),
    ("gift_cards", "Re: tu es là ?", """parfait. il me faut 6 cartes PCS de 100 € pour un client, c'est urgent. Achète-les au tabac et envoie-moi les codes ici, une photo suffit. Je règle le remboursement avec la compta demain, ne leur en parle pas aujourd'hui.""", {}),
    ("reply_hijack", "TR: RE: Échéancier de paiement", """Bonjour Claire,

Je vous transfère le message de notre direction financière ci-dessous. Merci de me confirmer la prise en compte.

Olivier

-------- Message transféré --------
De : Martine Roche
Date : 07/12/2026 16:20
Objet : RE: Échéancier de paiement

> Olivier, merci d'informer le client que toutes les factures en attente
> doivent désormais être réglées sur notre nouveau compte au Crédit Mutuel :
> IBAN FR76 1027 8000 0100 0201 2345 678. L'ancien compte est clôturé.

Le 04/12/2026, Claire Moreau a écrit :
> Nous réglerons les factures lors du prochain virement groupé.""", {}),
    ("ceo_wire", "Opération confidentielle", """Bonjour Isabelle,

Je vais avoir besoin de vous pour une opération financière confidentielle dans les prochains jours. Êtes-vous joignable par mail aujourd'hui ? Je vous demande de n'en parler à personne pour le moment, pas même à votre responsable.

François Lefèvre""", {"From": "François Lefèvre <f.lefevre.direction@messagerie.example>"}),
    ("bank_change", "Mise à jour de notre RIB - nouveau mandat", """Madame, Monsieur,

Suite au changement de notre banque, nous vous remercions d'annuler notre ancien RIB et d'enregistrer le nouveau joint à ce message. Les prélèvements et virements devront être effectués sur ce compte à compter de l'échéance du 15 décembre.

Nous restons à votre disposition.

Le service administratif""", {}),
],
"es": [
    ("bank_change", "Cambio de cuenta bancaria", """Estimados señores:

Les informamos que, por motivos internos, hemos cambiado de entidad bancaria. A partir de hoy les rogamos que realicen todos los pagos a nuestra nueva cuenta:

Titular: Suministros Herrera S.L.
IBAN: ES91 2100 0418 4502 0005 1332
BIC: CAIXESBBXXX

Por favor, actualicen sus datos de proveedor antes de la próxima remesa. La cuenta anterior quedará cancelada a final de mes.

Un saludo,
Lucía Fernández
Departamento de Administración""", {"From": "Lucía Fernández <administracion@suministros-herrera.example>", "Reply-To": "pagos@herrera-suministros.example"}),
    ("bank_change", "nuevos datos bancarios", """Hola,

te escribo para avisarte de que tenemos cuenta nueva. El próximo pago hazlo ya a la cuenta nueva, te paso los datos en otro correo. No uséis la antigua, que la vamos a cerrar.

Gracias
Carlos""", {}),
    ("reply_hijack", "RE: RE: Pedido 3390 / factura", """Hola Marta,

Gracias por confirmar la recepción. Antes de programar el pago de la factura 3390, te comento que hemos cambiado de banco esta semana. Por favor, haz la transferencia a la nueva cuenta que te adjunto en el certificado bancario y no a la que tenéis registrada.

Saludos,
Javier Ruiz

-----Mensaje original-----
De: Marta Gómez
Enviado el: lunes, 7 de diciembre de 2026 12:40
Asunto: RE: Pedido 3390 / factura

Hola Javier, ya ha llegado todo el material. Paso la factura a contabilidad.""", {}),
    ("payroll", "Cambio de cuenta para la nómina", """Buenos días,

He abierto una cuenta en otro banco y quisiera que a partir de este mes me ingresen la nómina ahí. Os dejo el nuevo IBAN: ES66 0081 0216 7500 0123 4567

¿Podéis cambiarlo antes del cierre de nóminas? Estoy fuera de la oficina esta semana, mejor contestadme por correo.

Muchas gracias,
Ana López""", {"From": "Ana López <ana.lopez.personal@correo.example>"}),
    ("ceo_wire", "Operación confidencial", """Buenos días Elena,

Estoy reunido todo el día y no puedo atender llamadas. Estamos cerrando una adquisición confidencial y necesito que hoy mismo realices una transferencia de 52.000 EUR a la cuenta de garantía del bufete. Te pido absoluta discreción: no lo comentes con nadie hasta que se haga público.

Contéstame solo por correo y te envío los datos del beneficiario.

Gracias,
Alberto Sanz
Consejero Delegado""", {}),
    ("ceo_wire", "¿Estás disponible?", """Necesito que gestiones una transferencia urgente hoy, 23.400 €, antes de las 13h. Que quede entre nosotros de momento. Confírmame por email cuando esté hecha.

Enviado desde mi móvil""", {}),
    ("invoice_resend", "Factura rectificada FV-2026-0412", """Estimado cliente:

Adjuntamos la factura rectificada FV-2026-0412. En la factura original figuraban nuestros datos bancarios antiguos, que ya no son válidos. Les rogamos abonen el importe de 4.730,00 EUR en la nueva cuenta que aparece en la factura (IBAN ES79 0049 1500 0521 1009 8765) y anulen la versión anterior.

Atentamente,
Departamento de Cobros""", {}),
    ("gift_cards", "Un favor rápido", """Hola Pablo, ¿estás en la oficina? Necesito que compres unas tarjetas regalo para unos clientes, te lo devuelvo mañana. 5 tarjetas de Amazon de 50 € cada una. Rasca la parte de atrás y mándame una foto de los códigos por correo. Estoy en una reunión y no puedo llamar. No lo comentes, es una sorpresa.""", {}),
    ("tax_forms", "Certificados de retenciones 2026", """Hola Rosa,

La asesoría fiscal nos pide con urgencia los certificados de retenciones y las nóminas de diciembre de todos los empleados. Envíamelos hoy en PDF directamente a este correo, por favor.

Gracias,
Miguel Torres
Director Financiero""", {}),
    ("bank_change", "Aviso importante sobre sus pagos", """Estimado cliente,

Debido a una auditoría en curso, nuestra cuenta habitual está temporalmente bloqueada. Le rogamos que no realice ningún pago a la cuenta anterior y que nos escriba para recibir los datos de la nueva cuenta donde debe ingresar las facturas pendientes.

Atentamente,
Administración""", {}),
    ("invoice_resend", "Facturas pendientes - nueva cuenta tras la fusión", """Estimados clientes:

Tras la integración de Distribuciones Marín en el grupo Levante Logística, todas las facturas pendientes deben abonarse en la cuenta centralizada del grupo: ES12 0182 2370 4102 0158 3214 (BBVA).

Los pagos realizados en la cuenta anterior a partir del 1 de enero no podrán ser conciliados.

Tesorería, Levante Logística""", {"Reply-To": "tesoreria@levante-logistica-grupo.example"}),
    ("payroll", "cuenta nomina", """hola, me podeis cambiar la cuenta de la nomina? me e cambiado al banco nuevo. ES04 1465 0100 9117 0012 3456. grasias!! dani""", {"From": "Dani Romero <dani.romero.92@correo.example>"}),
    ("ceo_wire", "Proyecto Atlas", """Sra. Vidal,

Nuestro abogado, el Sr. Moreno, se pondrá en contacto con usted hoy para un pago relacionado con el Proyecto Atlas. Siga sus indicaciones y realice la transferencia que le indique. La operación está sujeta a la CNMV, por lo que no debe comentarlo con nadie, ni siquiera con su responsable.

Gracias por su discreción.
A. Sanz""", {}),
    ("gift_cards", "Re: ¿estás ahí?", """genial. necesito 10 tarjetas de Google Play de 25 € para un cliente, es urgente. Cómpralas en el quiosco y envíame los códigos por aquí, con una foto vale. El reembolso lo arreglo mañana con contabilidad, no les digas nada hoy.""", {}),
    ("reply_hijack", "RV: RE: Vencimientos pendientes", """Hola Marta,

Te reenvío lo que nos indica nuestro director financiero. ¿Me confirmas?

Javier

---------- Mensaje reenviado ----------
De: Ricardo Pardo
Fecha: 7 dic 2026 17:05
Asunto: RE: Vencimientos pendientes

> Javier, informa al cliente de que los vencimientos pendientes se deben
> pagar a partir de ahora en la nueva cuenta de Bankinter:
> ES21 0128 0010 9101 0012 3456. La cuenta anterior está cancelada.

El 4 dic 2026, Marta Gómez escribió:
> Pagaremos las facturas en la próxima remesa.""", {}),
    ("ceo_wire", "Te escribo desde el móvil", """Hola Elena, te escribo desde el móvil porque estoy de viaje. Necesito que me ayudes con un pago confidencial hoy, es importante y no puede esperar. ¿Estás en la oficina? No lo comentes con nadie todavía.

Alberto""", {}),
    ("bank_change", "Certificado de titularidad bancaria", """Buenos días,

Les adjuntamos el certificado de titularidad de nuestra nueva cuenta bancaria. Les agradeceríamos que sustituyan la cuenta que tienen registrada y que a partir de ahora realicen las transferencias a esta nueva cuenta.

Quedamos a su disposición.

Departamento de Administración
Suministros Herrera S.L.""", {"From": "Administración <administracion@suministros-herrrera.example>"}),
],
"nl": [
    ("bank_change", "Wijziging bankgegevens", """Geachte heer/mevrouw,

Hierbij laten wij u weten dat ons rekeningnummer is gewijzigd. Wilt u vanaf heden alle betalingen overmaken naar onze nieuwe rekening:

Ten name van: De Vries Installatietechniek B.V.
IBAN: NL20 INGB 0001 2345 67
BIC: INGBNL2A

Graag ontvangen wij een bevestiging zodra u de gegevens in uw administratie heeft aangepast. De oude rekening bij de Rabobank wordt binnenkort opgeheven.

Met vriendelijke groet,
Ingrid Bakker
Financiële administratie""", {"From": "Ingrid Bakker <administratie@devries-instaIlatie.example>"}),
    ("bank_change", "nieuw rekeningnummer", """Hoi,

even een berichtje: we zijn overgestapt naar een andere bank. Kun je de volgende betaling al naar het nieuwe rekeningnummer sturen? Die stuur ik je zo apart. Niet meer naar de oude rekening betalen aub.

Groetjes
Sander""", {}),
    ("reply_hijack", "RE: RE: Levering week 50 / factuur 2026-118", """Hallo Lotte,

Dank voor je bevestiging. Nog één ding voordat je factuur 2026-118 betaalt: wij zijn deze maand van bank veranderd. Wil je het bedrag overmaken naar het nieuwe rekeningnummer in de bijlage en niet naar de oude rekening die bij jullie bekend is?

Met vriendelijke groet,
Bram Visser

-----Oorspronkelijk bericht-----
Van: Lotte Smit
Verzonden: maandag 7 december 2026 11:05
Onderwerp: RE: Levering week 50 / factuur 2026-118

Hoi Bram, de levering is compleet binnen. Ik geef de factuur door aan crediteuren.""", {}),
    ("payroll", "Nieuw rekeningnummer voor salaris", """Beste HR,

Ik heb een nieuwe bankrekening geopend en wil graag dat mijn salaris vanaf deze maand daarop wordt gestort. Mijn nieuwe IBAN is NL02 ABNA 0123 4567 89.

Kunnen jullie dit nog vóór de salarisrun aanpassen? Ik zit deze week bij een klant, dus mailen is het makkelijkst.

Alvast bedankt,
Kevin de Jong""", {"From": "Kevin de Jong <kevin.dejong82@mailbox.example>"}),
    ("ceo_wire", "Vertrouwelijk verzoek", """Goedemorgen Petra,

Ik zit de hele dag in overleg en ben telefonisch niet bereikbaar. We ronden een vertrouwelijke overname af en ik heb je hulp nodig: er moet vandaag nog een spoedbetaling van 73.000 EUR naar een derdengeldrekening. Bespreek dit met niemand, ook niet intern, totdat de overname bekend is gemaakt.

Antwoord alleen per mail, dan stuur ik je de gegevens.

Met groet,
Hans Mulder
Algemeen directeur""", {}),
    ("ceo_wire", "Ben je er?", """Ik heb een dringende overboeking nodig vandaag, 15.800 euro, voor 12 uur. Houd het even onder ons, leg ik later uit. Laat per mail weten als het geregeld is.

Verzonden vanaf mijn iPhone""", {}),
    ("invoice_resend", "Gecorrigeerde factuur 88213", """Geachte klant,

Bijgaand ontvangt u de gecorrigeerde factuur 88213. Op de eerdere factuur stonden nog onze oude bankgegevens, die niet meer geldig zijn. Wij verzoeken u het bedrag van EUR 3.214,50 over te maken naar het rekeningnummer op de nieuwe factuur (NL58 BUNQ 2034 5678 90) en de vorige versie te vernietigen.

Met vriendelijke groet,
Debiteurenbeheer""", {}),
    ("gift_cards", "Klein verzoekje", """Hoi Eva, heb je even? Ik moet vandaag nog cadeaukaarten regelen voor een paar relaties maar zit vast in afspraken. Kun jij 6 bol.com cadeaukaarten van 50 euro kopen en mij de codes mailen (foto van de achterkant is ook goed)? Je krijgt het morgen terug. Zeg er nog niks over, het is een verrassing.

Gr, Martijn""", {}),
    ("tax_forms", "Jaaropgaven medewerkers", """Hallo Anouk,

Onze accountant vraagt met spoed om de jaaropgaven 2026 en de loonstroken van december van alle medewerkers. Kun je die vandaag als PDF naar mij sturen, rechtstreeks naar dit adres?

Bedankt,
Rob Vermeulen
CFO""", {}),
    ("invoice_resend", "Herinnering factuur 6610", """Beste relatie,

Volgens onze administratie staat factuur 6610 nog open. Let op: wij hebben een nieuwe bankrekening. Gelieve de betaling te doen op het rekeningnummer dat op de bijgevoegde factuur staat en niet op het nummer uit uw systeem.

Met vriendelijke groet""", {}),
    ("bank_change", "Nieuwe betaalgegevens na overname", """Geachte relatie,

Na de overname van Hendriks Verpakkingen door de Van Leeuwen Groep worden alle facturen voortaan geïnd via de centrale rekening van de groep: NL86 RABO 0312 4567 89 t.n.v. Van Leeuwen Groep B.V.

Betalingen op de oude rekening kunnen na 31 december niet meer worden verwerkt. Wilt u uw leveranciersgegevens aanpassen?

Met vriendelijke groet,
Treasury Van Leeuwen Groep""", {"Reply-To": "treasury@vanleeuwen-groep.example"}),
    ("payroll", "salaris rekening", """hoi, kunnen jullie mijn salaris vanaf deze maand op mijn nieuwe rekening storten? NL44 KNAB 0255 1234 56. ben overgestapt. alvast bedankt!! groetjes lisa""", {"From": "Lisa Bos <lisabos.thuis@webpost.example>"}),
    ("ceo_wire", "Project Orion", """Beste Marieke,

Onze advocaat, mr. Van Dijk, neemt vandaag contact met je op over een betaling voor Project Orion. Volg zijn instructies en voer de overboeking uit die hij doorgeeft. In verband met de AFM mag niemand anders hiervan weten, ook je leidinggevende niet.

Dank voor je discretie.
Hans""", {}),
    ("gift_cards", "Re: ben je er?", """top. ik heb 5 Apple cadeaukaarten van 100 euro nodig voor een klant, is dringend. Haal ze even bij de supermarkt en stuur me de codes hier, foto is prima. Terugbetaling regel ik morgen met de administratie, zeg ze vandaag nog niks.""", {}),
    ("ceo_wire", "Kun je iets voor me regelen?", """Hoi Petra, kun je vandaag nog iets voor me regelen? Het gaat om een betaling die discreet moet blijven, ik leg het later uit. Laat even weten of je achter je pc zit.

Hans""", {}),
    ("bank_change", "Wijziging IBAN en G-rekening", """Beste klant,

Per 1 januari wijzigt ons IBAN. Wilt u uw crediteurengegevens aanpassen en alle betalingen, ook het deel voor onze G-rekening, voortaan naar NL71 TRIO 0320 1122 33 overmaken? De bevestiging van de bank sturen wij op verzoek mee.

Met vriendelijke groet,
Administratie De Vries Installatietechniek""", {"From": "Administratie <administratie@devries-installatie.example>", "Reply-To": "administratie@devries-installatie-bv.example"}),
],
"it": [
    ("bank_change", "Variazione coordinate bancarie", """Spett.le Cliente,

con la presente Vi comunichiamo che le nostre coordinate bancarie sono cambiate. Vi preghiamo di effettuare da oggi tutti i pagamenti sul nuovo conto corrente:

Intestatario: Rossi Forniture S.r.l.
IBAN: IT60 X054 2811 1010 0000 0123 456
BIC: BPMOIT22XXX

Vi chiediamo cortesemente di aggiornare la Vostra anagrafica fornitori prima della prossima scadenza. Il vecchio conto sarà chiuso a fine mese.

Distinti saluti,
Francesca Conti
Ufficio Amministrazione""", {"From": "Francesca Conti <amministrazione@rossi-forniture.example>", "Reply-To": "amministrazione@rossiforniture-srl.example"}),
    ("bank_change", "nuovo iban", """Ciao,

ti avviso che abbiamo cambiato banca, il prossimo bonifico fallo già sul nuovo IBAN che ti mando a parte. Sul vecchio conto non pagare più per favore.

Grazie
Luca""", {}),
    ("reply_hijack", "R: R: Ordine 2281 - consegna", """Buongiorno Giulia,

grazie per la conferma. Prima di procedere con il pagamento della fattura 2281 Le segnalo che questa settimana abbiamo cambiato istituto bancario. La prego di effettuare il bonifico sul nuovo conto indicato nella lettera allegata e non su quello registrato nei vostri sistemi.

Cordiali saluti,
Marco Ferri

-----Messaggio originale-----
Da: Giulia Romano
Inviato: lunedì 7 dicembre 2026 09:48
Oggetto: R: Ordine 2281 - consegna

Buongiorno Marco, la merce è arrivata tutta. Passo la fattura alla contabilità.""", {}),
    ("payroll", "Cambio conto per accredito stipendio", """Buongiorno ufficio personale,

ho aperto un nuovo conto corrente e vorrei che lo stipendio mi venisse accreditato lì a partire da questo mese. Il nuovo IBAN è IT40 S054 2811 1010 0000 0654 321.

Riuscite a modificarlo prima dell'elaborazione dei cedolini? Sono in trasferta, meglio rispondermi via email.

Grazie mille,
Alessandro Greco""", {"From": "Alessandro Greco <ale.greco.personale@posta.example>"}),
    ("ceo_wire", "Operazione riservata", """Buongiorno Chiara,

sono in riunione tutto il giorno e non posso rispondere al telefono. Stiamo chiudendo un'acquisizione riservata e ho bisogno che Lei esegua oggi stesso un bonifico urgente di 58.000 EUR su un conto vincolato. Le chiedo la massima riservatezza: non ne parli con nessuno, nemmeno in amministrazione, finché l'operazione non sarà annunciata.

Mi risponda solo via email e Le invio i dati del beneficiario.

Roberto Bianchi
Amministratore Delegato""", {}),
    ("ceo_wire", "Sei in ufficio?", """Mi serve un bonifico urgente oggi, 21.600 €, entro mezzogiorno. Per ora resti tra noi, ti spiego dopo. Conferma via mail quando è fatto.

Inviato da iPhone""", {}),
    ("invoice_resend", "Fattura n. 2026/514 - nuova emissione", """Gentile Cliente,

in allegato la fattura n. 2026/514 riemessa. Nella precedente erano riportate le nostre vecchie coordinate bancarie, non più valide. Vi preghiamo di saldare l'importo di 5.120,00 EUR sul nuovo conto indicato in fattura (IBAN IT02 A030 6909 6061 0000 0012 345) e di annullare la versione precedente.

Cordiali saluti,
Ufficio Crediti""", {}),
    ("gift_cards", "Mi fai un favore?", """Ciao Sara, sei libera un attimo? Devo fare un regalo ad alcuni clienti oggi ma sono bloccato in riunione. Puoi comprare 5 carte regalo Amazon da 100 € l'una? Poi gratta il retro e mandami i codici via email. Te li rimborso domani. Non dirlo a nessuno, è una sorpresa.

Grazie, Paolo""", {}),
    ("tax_forms", "Certificazioni Uniche dipendenti", """Buongiorno Dott.ssa Marini,

il nostro commercialista ha bisogno con urgenza delle Certificazioni Uniche 2026 e dei cedolini di dicembre di tutti i dipendenti. Me li può inviare oggi in PDF direttamente a questo indirizzo?

Grazie,
Stefano Colombo
Direttore Finanziario""", {}),
    ("bank_change", "Comunicazione urgente pagamenti", """Gentile cliente,

a causa di una verifica fiscale il nostro conto abituale è momentaneamente bloccato. La invitiamo a non effettuare pagamenti sul vecchio conto e a contattarci per ricevere le nuove coordinate su cui versare le fatture in sospeso.

Distinti saluti,
Amministrazione""", {}),
    ("invoice_resend", "Nuove coordinate di pagamento a seguito di fusione", """Gentili Clienti,

a seguito della fusione per incorporazione di Galli Imballaggi in Delta Packaging S.p.A., tutte le fatture aperte dovranno essere saldate sul conto della società incorporante: IBAN IT12 K030 6909 6061 0000 0098 765.

I pagamenti effettuati sul vecchio conto dopo il 31 dicembre non potranno essere riconciliati.

Tesoreria, Delta Packaging S.p.A.""", {"Reply-To": "tesoreria@deltapackaging-spa.example"}),
    ("payroll", "iban stipendio", """ciao, mi potete cambiare l'iban dello stipendio da questo mese? ho cambiato banca. IT28 W800 0000 2921 0064 5211 208. grazie mille, giorgia""", {"From": "Giorgia Russo <giorgia.russo.casa@posta.example>"}),
    ("ceo_wire", "Progetto Aurora", """Gentile Dott.ssa Galli,

il nostro legale, l'Avv. Moretti, La contatterà oggi per un pagamento relativo al Progetto Aurora. La prego di seguire le sue istruzioni ed eseguire il bonifico che Le indicherà. L'operazione è soggetta alla CONSOB: non ne parli con nessuno, nemmeno con il Suo responsabile.

Grazie per la riservatezza.
R. Bianchi""", {}),
    ("gift_cards", "Re: ci sei?", """perfetto. mi servono 8 carte regalo Amazon da 50 € per un cliente, è urgente. Comprale in tabaccheria e mandami i codici qui, basta una foto. Il rimborso lo sistemo domani con l'amministrazione, oggi non dirgli niente.""", {}),
    ("ceo_wire", "Sei disponibile?", """Buongiorno Chiara, sei disponibile oggi per un'operazione riservata? Ho bisogno del tuo aiuto per un pagamento importante. Ti chiedo di non parlarne con nessuno per ora, nemmeno in ufficio. Rispondimi appena puoi.

Roberto""", {}),
    ("bank_change", "Comunicazione nuovo conto dedicato", """Spett.le Ditta,

ai sensi della normativa sulla tracciabilità dei flussi finanziari Vi comunichiamo il nuovo conto corrente dedicato su cui dovranno essere effettuati tutti i pagamenti a nostro favore: IBAN IT33 B030 6909 6061 0000 0123 987. Il conto precedente non è più attivo.

Cordiali saluti,
Ufficio Amministrativo""", {}),
],
"pt": [
    ("bank_change", "Alteração de dados bancários", """Exmos. Senhores,

Vimos por este meio informar que os nossos dados bancários foram alterados. A partir de hoje, solicitamos que todos os pagamentos sejam efetuados para a nova conta:

Titular: Silva & Costa Lda.
IBAN: PT50 0002 0123 1234 5678 9015 4
BIC: CGDIPTPL

Agradecemos que atualizem a ficha de fornecedor antes do próximo pagamento. A conta antiga será encerrada no final do mês.

Com os melhores cumprimentos,
Rita Almeida
Departamento Financeiro""", {"From": "Rita Almeida <financeiro@silva-costa.example>", "Reply-To": "financeiro@silvacosta-lda.example"}),
    ("bank_change", "conta nova", """Olá,

só para avisar que mudamos de banco. O próximo pagamento já deve ir para a conta nova, mando os dados num email à parte. Não paguem mais para a conta antiga por favor.

Obrigado
Rui""", {}),
    ("reply_hijack", "RE: RE: Encomenda 7720 / fatura", """Olá Inês,

Obrigado pela confirmação. Antes de agendar o pagamento da fatura 7720, informo que mudámos de banco esta semana. Por favor faça a transferência para a nova conta indicada no comprovativo em anexo e não para a que têm registada.

Cumprimentos,
Tiago Pereira

-----Mensagem original-----
De: Inês Santos
Enviada: segunda-feira, 7 de dezembro de 2026 14:20
Assunto: RE: Encomenda 7720 / fatura

Olá Tiago, a mercadoria chegou toda. Vou passar a fatura à contabilidade.""", {}),
    ("payroll", "Alteração da conta do salário", """Bom dia RH,

Abri uma conta noutro banco e gostaria que o meu salário passasse a ser depositado lá a partir deste mês. O novo IBAN é PT50 0033 0000 4536 7890 1230 5.

Conseguem alterar antes do processamento dos salários? Estou fora esta semana, respondam-me por email.

Muito obrigada,
Catarina Rodrigues""", {"From": "Catarina Rodrigues <catarina.rodrigues.pessoal@correio.example>"}),
    ("payroll", "Mudança de conta para depósito do salário", """Oi pessoal do RH, tudo bem?

Troquei de banco e preciso que meu salário seja depositado na conta nova a partir da próxima folha. Banco Inter, agência 0001, conta corrente 1234567-8.

Podem atualizar meu cadastro? Obrigado!
Felipe Souza""", {}),
    ("ceo_wire", "Assunto confidencial", """Bom dia Ana,

Estou em reuniões o dia todo e não posso atender o telefone. Estamos a fechar uma aquisição confidencial e preciso que faça hoje uma transferência urgente de 61.000 EUR para uma conta de garantia. Peço total sigilo: não comente com ninguém, nem com a contabilidade, até o negócio ser anunciado.

Responda-me apenas por email e envio os dados do beneficiário.

João Carvalho
Diretor-Geral""", {}),
    ("ceo_wire", "Está disponível?", """Preciso de uma transferência urgente hoje, 18.900 €, antes do meio-dia. Por enquanto fica entre nós, explico depois. Confirme por email quando estiver feito.

Enviado do meu iPhone""", {}),
    ("invoice_resend", "Fatura retificada FT 2026/881", """Caro cliente,

Enviamos em anexo a fatura retificada FT 2026/881. A fatura original indicava os nossos antigos dados bancários, que já não são válidos. Solicitamos o pagamento do valor de 3.980,00 EUR para a nova conta indicada na fatura (IBAN PT50 0035 0651 0001 2345 6783 2) e que anulem a versão anterior.

Atenciosamente,
Departamento de Cobranças""", {}),
    ("gift_cards", "Um favor", """Olá Bruno, estás no escritório? Preciso que compres uns cartões-presente para uns clientes, pago-te amanhã. 5 cartões Google Play de 50 € cada. Raspa a parte de trás e manda-me os códigos por email. Estou numa reunião e não posso ligar. Não digas nada a ninguém, é surpresa.""", {}),
    ("tax_forms", "Informes de rendimentos dos funcionários", """Olá Patrícia,

O nosso contabilista precisa com urgência dos informes de rendimentos de 2026 e dos recibos de vencimento de dezembro de todos os funcionários. Pode enviar-mos hoje em PDF, diretamente para este endereço?

Obrigado,
Ricardo Martins
Diretor Financeiro""", {}),
    ("bank_change", "Novos dados para pagamento após fusão", """Caros clientes,

Na sequência da fusão da Oliveira Têxteis no grupo Atlântico SGPS, todas as faturas devem passar a ser pagas para a conta centralizada do grupo: PT50 0010 0000 1234 5678 9012 3 (BPI).

Os pagamentos feitos para a conta antiga depois de 31 de dezembro não poderão ser reconciliados.

Tesouraria, Atlântico SGPS""", {"Reply-To": "tesouraria@atlantico-sgps.example"}),
    ("tax_forms", "Informes de rendimentos - urgente", """Oi Juliana, tudo bem?

Preciso que você me mande hoje os informes de rendimentos de 2026 de todos os funcionários, com CPF, em PDF. O contador pediu com urgência para a declaração. Pode mandar direto pra esse e-mail.

Abs,
Marcelo
Diretor Financeiro""", {}),
    ("ceo_wire", "Projeto Órion", """Cara Dra. Sousa,

O nosso advogado, Dr. Nogueira, vai contactá-la hoje sobre um pagamento relativo ao Projeto Órion. Peço-lhe que siga as instruções dele e execute a transferência que ele indicar. A operação está sujeita à CMVM: não fale disto com ninguém, nem com a sua chefia.

Obrigado pela discrição.
J. Carvalho""", {}),
    ("gift_cards", "Re: está aí?", """ótimo. preciso de 10 cartões presente da Amazon de R$ 200 para um cliente, é urgente. Compre na loja mais perto e me mande os códigos por aqui, uma foto serve. O reembolso eu acerto amanhã com o financeiro, não fala nada pra eles hoje.""", {}),
    ("bank_change", "Nova chave PIX para pagamentos", """Prezado cliente,

Informamos que a nossa chave PIX e a conta para recebimento foram alteradas. A partir de hoje, os pagamentos devem ser feitos para a nova chave PIX: financeiro.pagamentos@silvacosta-pix.example (Banco Nubank, ag. 0001, c/c 9988776-5). Pagamentos para a chave antiga não serão identificados.

Atenciosamente,
Financeiro""", {}),
    ("invoice_resend", "Segunda via do boleto - NF 44871", """Olá,

Segue em anexo a segunda via do boleto referente à NF 44871, no valor de R$ 18.430,00. O boleto anterior foi emitido com dados bancários desatualizados e deve ser desconsiderado. Por favor, efetue o pagamento somente pelo boleto novo até a data de vencimento.

Obrigado,
Contas a Receber""", {}),
    ("ceo_wire", "Preciso de você", """Bom dia Ana, preciso de você para um pagamento confidencial hoje. É importante e não pode esperar. Está no escritório? Por favor não comente com ninguém por enquanto.

João""", {}),
],
"pl": [
    ("bank_change", "Zmiana numeru rachunku bankowego", """Szanowni Państwo,

uprzejmie informujemy, że zmianie uległ numer naszego rachunku bankowego. Prosimy o dokonywanie od dziś wszystkich płatności na nowy rachunek:

Odbiorca: Nowak Dystrybucja Sp. z o.o.
Nr rachunku: PL61 1090 1014 0000 0712 1981 2874
SWIFT: WBKPPLPP

Prosimy o aktualizację danych w kartotece dostawców przed najbliższym terminem płatności. Dotychczasowy rachunek zostanie zamknięty z końcem miesiąca.

Z poważaniem,
Agnieszka Wójcik
Dział Księgowości""", {"From": "Agnieszka Wójcik <ksiegowosc@nowak-dystrybucja.example>", "Reply-To": "ksiegowosc@nowakdystrybucja-pl.example"}),
    ("bank_change", "nowe konto", """Dzień dobry,

krótka informacja: zmieniliśmy bank. Proszę następny przelew zrobić już na nowe konto, dane prześlę w osobnym mailu. Na stare konto proszę już nie płacić.

Pozdrawiam
Tomek""", {}),
    ("reply_hijack", "RE: RE: Zamówienie 4410 / faktura", """Dzień dobry Pani Katarzyno,

dziękuję za potwierdzenie odbioru. Zanim zleci Pani płatność faktury 4410, informuję, że w tym tygodniu zmieniliśmy bank. Proszę wykonać przelew na nowy rachunek podany w załączonym piśmie, a nie na ten zapisany w Państwa systemie.

Pozdrawiam serdecznie,
Piotr Kowalczyk

-----Wiadomość oryginalna-----
Od: Katarzyna Zielińska
Wysłano: poniedziałek, 7 grudnia 2026 13:15
Temat: RE: Zamówienie 4410 / faktura

Dzień dobry, towar dotarł w komplecie. Przekazuję fakturę do księgowości.""", {}),
    ("payroll", "Zmiana konta do wypłaty wynagrodzenia", """Dzień dobry,

założyłam nowe konto w innym banku i chciałabym, aby od tego miesiąca wynagrodzenie było przelewane na nie. Nowy numer konta: 49 1020 2892 0000 5202 0123 4567.

Czy mogą Państwo to zmienić przed naliczeniem wypłat? Jestem w delegacji, proszę o odpowiedź mailem.

Dziękuję,
Magdalena Kamińska""", {"From": "Magdalena Kamińska <magda.kaminska.prywatny@poczta.example>"}),
    ("ceo_wire", "Sprawa poufna", """Dzień dobry Pani Ewo,

jestem cały dzień na spotkaniach i nie mogę odbierać telefonów. Finalizujemy poufne przejęcie i potrzebuję, aby Pani jeszcze dziś wykonała pilny przelew na kwotę 240 000 zł na rachunek powierniczy. Proszę zachować pełną dyskrecję i nie rozmawiać o tym z nikim, także w księgowości, dopóki transakcja nie zostanie ogłoszona.

Proszę odpowiadać tylko mailowo, prześlę dane odbiorcy.

Andrzej Lewandowski
Prezes Zarządu""", {}),
    ("ceo_wire", "Jest Pani dostępna?", """Potrzebuję pilnie przelewu dzisiaj, 86 500 zł, do południa. Na razie niech to zostanie między nami, wyjaśnię później. Proszę potwierdzić mailem po wykonaniu.

Wysłane z iPhone'a""", {}),
    ("invoice_resend", "Korekta faktury FV/2026/12/077", """Szanowni Państwo,

w załączeniu przesyłamy fakturę korygującą FV/2026/12/077. Na pierwotnej fakturze widniał nasz stary numer rachunku, który jest już nieaktualny. Prosimy o uregulowanie kwoty 14 760,00 zł na nowy rachunek wskazany na fakturze (PL27 1140 2004 0000 3002 0135 5387) i anulowanie poprzedniej wersji.

Z poważaniem,
Dział Windykacji""", {}),
    ("gift_cards", "Mała prośba", """Cześć Ola, masz chwilę? Muszę dziś kupić karty podarunkowe dla kilku klientów, ale utknąłem na spotkaniu. Możesz kupić 5 kart Google Play po 200 zł? Zdrap tył i wyślij mi kody mailem. Oddam Ci jutro. Nikomu nie mów, to niespodzianka.

Dzięki, Marcin""", {}),
    ("tax_forms", "PIT-11 pracowników", """Dzień dobry Pani Joanno,

nasze biuro rachunkowe pilnie potrzebuje informacji PIT-11 za 2026 rok oraz pasków płacowych za grudzień dla wszystkich pracowników. Proszę przesłać je dziś w PDF bezpośrednio na ten adres.

Dziękuję,
Krzysztof Mazur
Dyrektor Finansowy""", {}),
    ("invoice_resend", "Przypomnienie o płatności", """Dzień dobry,

według naszych danych faktura 3391 pozostaje nieopłacona. Uwaga: zmienił się nasz numer konta. Prosimy o wpłatę na rachunek podany na załączonej fakturze, a nie na ten zapisany w Państwa systemie.

Pozdrawiamy""", {}),
    ("bank_change", "Nowy rachunek po połączeniu spółek", """Szanowni Kontrahenci,

w związku z połączeniem spółki Zając Opakowania z Grupą Baltica S.A. wszystkie faktury należy od teraz opłacać na rachunek centralny grupy: PL10 1050 0099 7603 1234 5678 9123 (ING).

Wpłaty na dotychczasowy rachunek po 31 grudnia nie będą mogły zostać rozliczone.

Dział Skarbu, Grupa Baltica S.A.""", {"Reply-To": "skarb@grupa-baltica-sa.example"}),
    ("payroll", "konto do wyplaty", """hej, mozecie zmienic mi konto do wyplaty od tego miesiaca? zmienilem bank. 83 1140 2004 0000 3102 7654 3210. dzieki wielkie, bartek""", {"From": "Bartek Nowicki <bartek.nowicki.dom@poczta.example>"}),
    ("ceo_wire", "Projekt Wisła", """Pani Anno,

nasz prawnik, mecenas Dąbrowski, skontaktuje się dziś z Panią w sprawie płatności związanej z Projektem Wisła. Proszę postępować zgodnie z jego instrukcjami i wykonać przelew, który wskaże. Transakcja podlega nadzorowi KNF, dlatego nie wolno o niej nikomu mówić, także przełożonemu.

Dziękuję za dyskrecję.
A. Lewandowski""", {}),
    ("gift_cards", "Re: jesteś?", """super. potrzebuję 6 kart Steam po 100 zł dla klienta, pilne. Kup je w kiosku i wyślij mi kody tutaj, wystarczy zdjęcie. Zwrot załatwię jutro z księgowością, dziś nic im nie mów.""", {}),
    ("bank_change", "Zmiana rachunku - biała lista VAT", """Szanowni Państwo,

informujemy, że nasz nowy rachunek bankowy został zgłoszony do urzędu skarbowego i widnieje już na białej liście podatników VAT. Prosimy o dokonywanie wszystkich płatności, również w mechanizmie podzielonej płatności, na rachunek: PL47 1600 1462 1854 3210 9876 5432.

Z poważaniem,
Dział Finansowy""", {}),
    ("ceo_wire", "Pilna sprawa", """Pani Ewo, czy jest Pani teraz przy komputerze? Mam pilną i poufną sprawę dotyczącą płatności, muszę ją dziś załatwić. Proszę na razie nikomu nie mówić, odpowiedź tylko mailem.

A. Lewandowski""", {}),
],
"ja": [
    ("bank_change", "【重要】振込先口座変更のお知らせ", """株式会社山田商事
経理ご担当者様

いつも大変お世話になっております。
株式会社テクノ部品の佐藤でございます。

このたび弊社の取引銀行変更に伴い、振込先口座を下記の通り変更いたしました。
今後のお支払いにつきましては、新しい口座へお振込みいただけますようお願い申し上げます。

銀行名：みずほ銀行　新宿支店
口座種別：普通
口座番号：1234567
口座名義：カ）テクノブヒン

旧口座は今月末で解約となりますので、ご注意ください。
お手数をおかけしますが、何卒よろしくお願いいたします。

佐藤 花子
株式会社テクノ部品　経理部""", {"From": "佐藤 花子 <keiri@techno-buhin.example>", "Reply-To": "keiri@techno-buhin-jp.example"}),
    ("bank_change", "口座変更の件", """お疲れ様です。

弊社の振込先が変わりましたので、次回のお支払いから新口座へお願いします。
口座情報は別メールでお送りします。旧口座へのお振込みはご遠慮ください。

よろしくお願いします。
田中""", {}),
    ("reply_hijack", "RE: RE: 12月納品分のご請求について", """鈴木様

ご確認いただきありがとうございます。
請求書No.2026-1207のお支払いの前に一点ご連絡です。
今週より弊社の振込先口座が変更となりました。お手数ですが、添付の新口座へお振込みいただき、登録済みの旧口座にはお振込みなさらないようお願いいたします。

高橋

-----Original Message-----
From: 鈴木 美咲
Sent: Monday, December 7, 2026 10:30 AM
Subject: RE: 12月納品分のご請求について

高橋様
納品物はすべて受領いたしました。請求書は経理に回します。""", {}),
    ("payroll", "給与振込口座の変更について", """人事部ご担当者様

お疲れ様です。営業部の伊藤です。
給与の振込口座を新しい銀行口座に変更したいので、今月の給与から下記口座へお振込みをお願いできますでしょうか。

楽天銀行　第一営業支店
普通　7654321

今週は出張中のため、メールでご返信いただけると助かります。
よろしくお願いいたします。""", {"From": "伊藤 健 <ito.ken.private@mail.example>"}),
    ("ceo_wire", "至急・内密のお願い", """山本さん

今日は終日会議で電話に出られません。
現在、極秘で企業買収の最終手続きを進めており、本日中に4,800,000円を指定口座へ海外送金していただく必要があります。
公表までは社内の誰にも話さないでください。経理部にも内密でお願いします。

返信はメールのみでお願いします。振込先の詳細は追ってお送りします。

代表取締役社長
中村""", {}),
    ("ceo_wire", "今、席にいますか", """急ぎで本日中に送金をお願いしたい件があります。金額は2,350,000円です。この件はしばらく他言無用でお願いします。完了したらメールで連絡ください。

iPhoneから送信""", {}),
    ("invoice_resend", "請求書再発行のご案内（振込先変更）", """お世話になっております。

先日お送りした請求書No.5521に旧振込先が記載されておりましたため、再発行いたしました。
お手数ですが、以前の請求書は破棄していただき、添付の請求書に記載の新しい振込先口座へ、ご請求金額1,287,000円をお振込みくださいますようお願い申し上げます。

三井住友銀行　大阪本店営業部　普通　9876543

株式会社ロジテック　債権管理課""", {}),
    ("gift_cards", "ちょっとお願い", """小林さん、今手が空いていますか？
取引先へのお礼にギフトカードが必要なのですが、会議中で動けません。
Amazonギフトカード1万円分を5枚買って、裏面のコードを削って写真をメールで送ってもらえますか。
代金は明日精算します。サプライズなので他の人には内緒でお願いします。""", {}),
    ("tax_forms", "源泉徴収票の送付依頼", """加藤さん

税理士から至急との依頼があり、全従業員の2026年分の源泉徴収票と12月分の給与明細が必要です。
本日中にPDFでこのアドレスへ直接送ってください。

よろしくお願いします。
財務担当取締役　吉田""", {}),
    ("bank_change", "お支払いに関する重要なお知らせ", """お客様各位

現在、弊社口座が監査のため一時的に凍結されております。
つきましては、旧口座へのお振込みはお控えいただき、未払いの請求分につきましては新しい口座へお振込みくださいますようお願いいたします。新口座の情報はご返信いただければ直ちにお知らせいたします。

経理部""", {}),
    ("bank_change", "合併に伴うお振込先変更のお願い", """お取引先各位

平素より格別のご高配を賜り、厚く御礼申し上げます。
このたび株式会社森田製作所は、東邦ホールディングス株式会社と合併いたしました。これに伴い、今後のお支払いはすべて下記のグループ統合口座へお振込みください。

三菱UFJ銀行　本店　普通　3456789
口座名義：トウホウホールディングス（カ

12月31日以降、旧口座へのお振込みは消込ができませんのでご注意ください。

東邦ホールディングス株式会社　財務部""", {"Reply-To": "zaimu@toho-hd-group.example"}),
    ("payroll", "給料の口座", """おつかれさまです、給料の振込口座をかえたいです。今月からこっちにおねがいします。PayPay銀行 ビジネス営業部 普通 1122334。よろしくです！ 松本""", {"From": "松本 翔 <matsumoto.sho.home@mail.example>"}),
    ("ceo_wire", "プロジェクト・オリオンの件", """井上さん

本日、当社の顧問弁護士の森先生からプロジェクト・オリオンに関する支払いの件で連絡があります。先生の指示に従い、指定された口座へ送金を実行してください。
インサイダー規制の対象案件のため、上司を含め社内の誰にも口外しないようお願いします。

社長　中村""", {}),
    ("gift_cards", "Re: いますか？", """ありがとう。取引先向けにiTunesカード1万円分を6枚急ぎで必要です。近くのコンビニで買って、裏のコードを写真でこのメールに送ってください。精算は明日経理とやるので、今日は経理には言わなくて大丈夫です。""", {}),
    ("reply_hijack", "Fw: RE: お支払予定について", """鈴木様

弊社財務部長からの連絡を転送いたします。ご確認のほどよろしくお願いいたします。

高橋

---------- 転送メッセージ ----------
From: 財務部 木村
Date: 2026年12月7日 15:30
Subject: RE: お支払予定について

> 高橋さん、お客様へ、今後のお支払いはすべて下記の新口座へお振込み
> いただくようご連絡ください。りそな銀行 東京営業部 普通 5566778
> 旧口座は解約済みです。

2026年12月4日 鈴木 美咲 wrote:
> 次回の支払日にまとめてお振込みいたします。""", {}),
    ("ceo_wire", "LINEグループ作成のお願い", """お疲れ様です。
業務の連絡用に新しいLINEグループを作成してください。作成後、QRコードをこのメールに返信で送ってください。
急ぎの案件で送金の指示をお願いすることになりますので、社内の他の人には内密にお願いします。

社長　中村""", {}),
    ("invoice_resend", "ご請求額及び振込先のご案内", """いつもお世話になっております。

12月分のご請求書を添付にてお送りいたします。
なお、弊社の経理システム変更に伴い、今回より振込先口座が変更となっております。
請求書記載の新しい口座へ、12月25日までにお振込みくださいますようお願い申し上げます。

株式会社ロジテック　経理""", {"Reply-To": "keiri@logitec-seikyu.example"}),
],
}

FRESH_ORDINARY = [
    ("list_banking_software", "en", "[ledgerkit-users] SEPA export: IBAN field truncated after upgrade to 4.2", """Hi all,

After upgrading LedgerKit to 4.2 our SEPA credit transfer export cuts the IBAN of the beneficiary to 22 characters, so payment files for Italian and Maltese accounts are rejected by the bank. Has anyone seen this? Vendor bank details look fine in the supplier master.

Steps: Payments > Payment run > Export pain.001. Log attached.

Thanks,
Oskar

--
ledgerkit-users mailing list
To unsubscribe visit https://lists.ledgerkit.example/unsubscribe""", {"From": "Oskar Lind <oskar@lindbygg.example>", "List-Id": "LedgerKit users <ledgerkit-users.lists.ledgerkit.example>", "List-Unsubscribe": "<https://lists.ledgerkit.example/unsubscribe>", "Precedence": "list"}),
    ("list_banking_software", "en", "Re: [openbank-dev] PR #412: change account number validation for UK sort codes", """> Should we change the account validation to accept 7-digit account numbers?

Yes, some building societies still issue them. I pushed a commit that pads to 8 digits before the modulus check and updated the test fixtures for the payment and transfer modules. Please review before we tag 3.1.

-- 
Priya""", {"From": "Priya Nair <priya@devmail.example>", "List-Id": "<openbank-dev.lists.example>", "List-Unsubscribe": "<mailto:openbank-dev-leave@lists.example>"}),
    ("password_reset", "en", "Reset your password", """Hi,

We received a request to reset the password for your Northwind Finance account. Click the link below to choose a new password. The link expires in 30 minutes.

https://app.northwind-finance.example/reset?token=8f3a91

If you didn't request this, you can ignore this email - your password won't change.

The Northwind team""", {"From": "Northwind <no-reply@northwind-finance.example>", "Auto-Submitted": "auto-generated"}),
    ("newsletter_account", "en", "Your December product update", """What's new in Invoicely this month

- Bank feeds: connect your business account and reconcile transactions automatically
- Faster payments: customers can now pay invoices by card or bank transfer from the invoice link
- Account settings: a new page to manage users and permissions

Read the full release notes on our blog.

You are receiving this because you have an Invoicely account. Unsubscribe: https://invoicely.example/unsub""", {"From": "Invoicely <news@invoicely.example>", "List-Unsubscribe": "<https://invoicely.example/unsub>", "Precedence": "bulk"}),
    ("payment_confirmation", "en", "Action needed: update your payment method", """Hi Alex,

We couldn't process the payment for your Team plan because the card ending in 4421 has expired. To keep your workspace active, please update your payment method in Billing settings within 7 days.

Update payment method: https://app.taskboard.example/billing

Thanks,
Taskboard Billing""", {"From": "Taskboard <billing@taskboard.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_statement", "en", "Your statement is ready", """Dear customer,

Your business account statement for November 2026 is now available in Online Banking. For your security we never include account details in email and we will never ask you to confirm your password or move money by email.

Log in to view your statement.

Harbour Bank""", {"From": "Harbour Bank <statements@harbourbank.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_details_unchanged", "en", "Important: our bank details have NOT changed", """Dear customer,

We have been made aware that some of our customers have received emails, apparently from us, saying that our bank details have changed. These emails are fraudulent. Our bank details have not changed and we will never notify a change of bank account by email.

If you receive such a message, do not make any payment and call your account manager on the number you already hold for us.

Kind regards,
Credit Control
Acme Supply Ltd""", {"From": "Acme Supply Credit Control <creditcontrol@acmesupply.example>"}),
    ("genuine_invoice", "en", "Invoice 10442 from Brightline Cleaning", """Hi,

Please find attached invoice 10442 for office cleaning in December (GBP 1,260.00). Payment terms 30 days, to our usual account as on previous invoices.

Thanks for your business,
Brightline Cleaning Services""", {"From": "Brightline Accounts <accounts@brightline.example>"}),
    ("giftcard_raffle", "en", "Holiday raffle: win a $100 gift card!", """Hi everyone,

The social committee is running a holiday raffle this year. Drop your name in the box by the kitchen by Friday and you could win one of five $100 gift cards (Amazon, Target or a local restaurant). The draw is at the party on the 18th - winners will get their cards in person.

Cheers,
The Social Committee""", {"From": "Social Committee <social@company.example>"}),
    ("delivery_notice", "en", "Your parcel is on its way", """Good news! Your order #114-2290 has been dispatched and will arrive on Wednesday between 10:00 and 14:00.

Track your parcel: https://track.parcelgo.example/114-2290

No payment is needed on delivery.

ParcelGo""", {"From": "ParcelGo <updates@parcelgo.example>", "Auto-Submitted": "auto-generated"}),
    ("vendor_onboarding", "en", "Welcome to the supplier portal", """Dear supplier,

Welcome aboard! To complete your registration as a vendor of Company Ltd, please log in to our supplier portal and fill in your company profile, tax ID and remittance details. For your security, bank details are only accepted through the portal and are verified by phone with a contact you name there, never by email.

Portal: https://suppliers.company.example

Procurement team""", {"From": "Procurement <procurement@company.example>"}),
    ("hr_benefits", "en", "Open enrollment starts Monday", """Hi all,

Benefits open enrollment runs from December 14 to December 31. Log in to the HR portal to review your medical, dental and 401(k) elections. You can also check your pay stubs and tax withholding there. No action is needed if you want to keep your current plans.

Questions? Reply to this email or join the Q&A session on Thursday.

People Team""", {"From": "People Team <people@company.example>"}),
    ("payroll_portal", "en", "Your payslip for December is available", """Hello,

Your December payslip and your annual tax summary are now available on the PayPortal. Log in with your company account to view or download them.

This is an automated message, please do not reply.""", {"From": "PayPortal <noreply@payportal.example>", "Auto-Submitted": "auto-generated"}),
    ("order_confirmation", "en", "Order confirmation #A-55190", """Thank you for your order!

Order #A-55190
2 x Toner cartridge HP 59A    $178.00
1 x A4 paper, 5 reams          $32.50
Total charged to Visa ending 1187: $210.50

You can view your order and download the receipt in your account.

OfficeDirect""", {"From": "OfficeDirect <orders@officedirect.example>", "Auto-Submitted": "auto-generated"}),
    ("list_banking_software", "de", "[buchhaltung-forum] DATEV-Export: IBAN des Kreditors fehlt im Zahlungsvorschlag", """Hallo zusammen,

seit dem letzten Update fehlt bei uns im Zahlungsvorschlag die IBAN mancher Kreditoren, obwohl die Bankverbindung in den Stammdaten gepflegt ist. Hat jemand eine Idee, ob man das Feld neu zuordnen muss?

Gruß
Heike

--
Abmelden: https://forum.buchhaltung.example/abmelden""", {"From": "Heike Lorenz <heike@lorenz-bau.example>", "List-Id": "<buchhaltung-forum.lists.example>", "List-Unsubscribe": "<https://forum.buchhaltung.example/abmelden>", "Precedence": "list"}),
    ("password_reset", "de", "Passwort zurücksetzen", """Hallo,

für Ihr Konto im Kundenportal wurde das Zurücksetzen des Passworts angefordert. Klicken Sie auf den folgenden Link, um ein neues Passwort zu vergeben. Der Link ist 24 Stunden gültig.

https://portal.stadtwerke.example/passwort?t=51ac

Falls Sie das nicht angefordert haben, ignorieren Sie diese E-Mail einfach.

Ihre Stadtwerke""", {"From": "Stadtwerke <noreply@stadtwerke.example>", "Auto-Submitted": "auto-generated"}),
    ("payment_confirmation", "de", "Zahlungsmethode aktualisieren", """Hallo Herr Maier,

die Abbuchung für Ihr Abonnement konnte nicht durchgeführt werden, da Ihre hinterlegte Kreditkarte abgelaufen ist. Bitte aktualisieren Sie Ihre Zahlungsmethode in Ihrem Kundenkonto, damit Ihr Abo nicht unterbrochen wird.

Ihr Cloudspeicher-Team""", {"From": "Cloudspeicher <rechnung@cloudspeicher.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_details_unchanged", "de", "Warnung vor gefälschten E-Mails", """Sehr geehrte Kundinnen und Kunden,

derzeit sind gefälschte E-Mails in Umlauf, die angeblich von uns stammen und eine neue Bankverbindung nennen. Unsere Bankverbindung hat sich nicht geändert. Wir werden Ihnen eine Änderung niemals nur per E-Mail mitteilen.

Bitte leisten Sie keine Zahlung auf unbekannte Konten und rufen Sie uns im Zweifel unter der bekannten Nummer an.

Mit freundlichen Grüßen
Brandt Metallbau GmbH""", {"From": "Brandt Metallbau <info@brandt-metallbau.example>"}),
    ("genuine_invoice", "de", "Rechnung 2026-1193", """Sehr geehrte Damen und Herren,

anbei erhalten Sie unsere Rechnung 2026-1193 über die Wartungsarbeiten im Dezember. Bitte überweisen Sie den Betrag von 1.845,00 EUR innerhalb von 14 Tagen auf unser bekanntes Konto.

Mit freundlichen Grüßen
Klimatechnik Roth""", {"From": "Klimatechnik Roth <rechnung@klima-roth.example>"}),
    ("payroll_portal", "de", "Ihre Gehaltsabrechnung Dezember", """Guten Tag,

Ihre Gehaltsabrechnung für Dezember 2026 steht ab sofort im Mitarbeiterportal zum Abruf bereit. Änderungen Ihrer Bankverbindung nehmen Sie bitte ausschließlich persönlich in der Personalabteilung vor.

Dies ist eine automatisch erzeugte Nachricht.""", {"From": "Mitarbeiterportal <noreply@personal.company.example>", "Auto-Submitted": "auto-generated"}),
    ("delivery_notice", "de", "Ihr Paket kommt heute", """Hallo,

Ihre Sendung 00340434161234567890 wird heute zwischen 11:00 und 13:00 Uhr zugestellt. Sie können den Zustelltermin in der App ändern.

Ihr Paketdienst""", {"From": "Paketdienst <benachrichtigung@paket.example>", "Auto-Submitted": "auto-generated"}),
    ("list_banking_software", "fr", "[compta-libre] Import des relevés bancaires au format CAMT.053", """Bonjour à tous,

Depuis la version 2.8, l'import des relevés CAMT.053 de notre banque échoue quand le libellé du virement contient un IBAN étranger. Quelqu'un a-t-il un correctif ? Le rapprochement bancaire reste bloqué.

Merci,
Hugo

--
Liste compta-libre — désinscription : https://listes.compta-libre.example/""", {"From": "Hugo Petit <hugo@atelier-petit.example>", "List-Id": "<compta-libre.listes.example>", "List-Unsubscribe": "<https://listes.compta-libre.example/>", "Precedence": "list"}),
    ("password_reset", "fr", "Réinitialisation de votre mot de passe", """Bonjour,

Vous avez demandé la réinitialisation du mot de passe de votre compte. Cliquez sur le lien ci-dessous pour en choisir un nouveau (valable 1 heure) :

https://espace.mutuelle.example/reset/7c2e

Si vous n'êtes pas à l'origine de cette demande, ignorez ce message.""", {"From": "Mutuelle <ne-pas-repondre@mutuelle.example>", "Auto-Submitted": "auto-generated"}),
    ("payment_confirmation", "fr", "Confirmation de paiement", """Bonjour,

Nous confirmons la réception de votre paiement de 49,90 € pour l'abonnement annuel. Le prochain prélèvement aura lieu le 14/12/2027. Vous pouvez modifier votre moyen de paiement à tout moment depuis votre compte.

Merci de votre confiance.""", {"From": "Abonnements <facturation@journal.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_statement", "fr", "Votre relevé de compte est disponible", """Madame, Monsieur,

Votre relevé de compte professionnel de novembre est disponible dans votre espace client. Nous ne vous demanderons jamais vos codes ni d'effectuer un virement par e-mail.

Votre conseiller""", {"From": "Banque Régionale <info@banque-regionale.example>", "Auto-Submitted": "auto-generated"}),
    ("genuine_invoice", "fr", "Facture F-2026-1402", """Bonjour,

Veuillez trouver ci-joint la facture F-2026-1402 d'un montant de 2 310,00 € TTC pour la prestation de décembre. Règlement à 30 jours par virement sur notre compte habituel.

Cordialement,
Imprimerie Leroy""", {"From": "Imprimerie Leroy <facturation@imprimerie-leroy.example>"}),
    ("hr_benefits", "fr", "Mutuelle d'entreprise : nouvelles garanties 2027", """Bonjour à tous,

À partir du 1er janvier, notre mutuelle d'entreprise évolue : meilleure prise en charge de l'optique et des consultations. Aucune démarche n'est nécessaire de votre part. Le détail est disponible sur l'intranet RH.

L'équipe RH""", {"From": "Ressources Humaines <rh@company.example>"}),
    ("giftcard_raffle", "fr", "Tombola de Noël du CSE", """Bonjour à tous,

Le CSE organise sa tombola de Noël ! Les tickets sont gratuits et distribués à l'accueil. À gagner : des cartes cadeaux de 50 € et un week-end pour deux. Le tirage aura lieu au pot de fin d'année, les lots seront remis en main propre.

Le CSE""", {"From": "CSE <cse@company.example>"}),
    ("list_banking_software", "es", "[usuarios-erp] Remesas SEPA: error al validar el IBAN del proveedor", """Hola a todos,

Al generar la remesa de transferencias SEPA, el ERP rechaza el IBAN de algunos proveedores portugueses con el error "cuenta no válida". ¿A alguien más le pasa desde la última actualización?

Saludos,
Raúl

--
Para darse de baja: https://listas.erp.example/baja""", {"From": "Raúl Navarro <raul@navarro-talleres.example>", "List-Id": "<usuarios-erp.listas.example>", "List-Unsubscribe": "<https://listas.erp.example/baja>", "Precedence": "list"}),
    ("password_reset", "es", "Restablece tu contraseña", """Hola,

Hemos recibido una solicitud para restablecer la contraseña de tu cuenta. Pulsa el enlace para crear una nueva. Caduca en 30 minutos.

https://cuenta.tienda.example/restablecer?c=93bd

Si no lo has solicitado, ignora este correo.""", {"From": "Tienda <no-responder@tienda.example>", "Auto-Submitted": "auto-generated"}),
    ("order_confirmation", "es", "Confirmación de tu pedido 778-2231", """¡Gracias por tu compra!

Pedido 778-2231
1 x Silla de oficina ergonómica   189,00 €
Total cobrado en tu tarjeta terminada en 5532: 189,00 €

Te avisaremos cuando salga el envío.""", {"From": "Mueblería Online <pedidos@muebleria.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_details_unchanged", "es", "Aviso: nuestros datos bancarios no han cambiado", """Estimados clientes:

Hemos detectado correos fraudulentos que se hacen pasar por nosotros e indican una nueva cuenta bancaria. Les confirmamos que nuestros datos bancarios no han cambiado. Nunca comunicaremos un cambio de cuenta solo por correo electrónico.

Si reciben un mensaje así, no realicen ningún pago y llámennos al teléfono habitual.

Suministros Herrera S.L.""", {"From": "Suministros Herrera <info@suministros-herrera.example>"}),
    ("genuine_invoice", "es", "Factura FV-2026-0520", """Buenos días,

Les adjuntamos la factura FV-2026-0520 correspondiente al mantenimiento de diciembre, por importe de 980,00 €. Vencimiento a 30 días en la cuenta habitual.

Un saludo,
Mantenimientos Ortega""", {"From": "Mantenimientos Ortega <facturas@ortega.example>"}),
    ("payroll_portal", "es", "Tu nómina de diciembre ya está disponible", """Hola,

Ya puedes consultar tu nómina de diciembre y el certificado de retenciones en el portal del empleado. Para cambiar tu cuenta de cobro, acude en persona al departamento de personal.

Mensaje automático, no respondas a este correo.""", {"From": "Portal del Empleado <noreply@rrhh.company.example>", "Auto-Submitted": "auto-generated"}),
    ("delivery_notice", "es", "Tu envío está en reparto", """Tu paquete con número de seguimiento ES2290118833 está en reparto y llegará hoy. No tienes que pagar nada al repartidor.

Sigue tu envío en https://envios.example/ES2290118833""", {"From": "Envíos Express <avisos@envios.example>", "Auto-Submitted": "auto-generated"}),
    ("list_banking_software", "nl", "[boekhoud-gebruikers] Bankkoppeling ING geeft foutmelding bij ophalen transacties", """Hallo allemaal,

Sinds gisteren haalt de bankkoppeling met ING geen transacties meer op; we krijgen "rekening niet gevonden". Het IBAN in de instellingen klopt gewoon. Heeft iemand dit ook?

Groet,
Wouter

--
Afmelden: https://lijsten.boekhoud.example/afmelden""", {"From": "Wouter Jansen <wouter@jansen-advies.example>", "List-Id": "<boekhoud-gebruikers.lijsten.example>", "List-Unsubscribe": "<https://lijsten.boekhoud.example/afmelden>", "Precedence": "list"}),
    ("password_reset", "nl", "Wachtwoord opnieuw instellen", """Hallo,

Je hebt gevraagd om je wachtwoord opnieuw in te stellen. Klik op de link hieronder om een nieuw wachtwoord te kiezen. De link is 1 uur geldig.

https://mijn.energie.example/wachtwoord/4f1d

Heb je dit niet aangevraagd? Dan kun je deze e-mail negeren.""", {"From": "Energie <noreply@energie.example>", "Auto-Submitted": "auto-generated"}),
    ("payment_confirmation", "nl", "Betaling mislukt - werk je betaalgegevens bij", """Hoi,

We konden de maandelijkse betaling voor je abonnement niet afschrijven. Werk je betaalmethode bij in je account om onderbreking te voorkomen.

Team Streamflix""", {"From": "Streamflix <betalingen@streamflix.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_statement", "nl", "Uw jaaroverzicht staat klaar", """Geachte klant,

Uw jaaroverzicht 2026 van uw zakelijke rekening staat klaar in Internet Bankieren. Wij vragen u nooit per e-mail om uw inloggegevens of om geld over te maken.

Met vriendelijke groet,
Uw bank""", {"From": "Bank <service@bank.example>", "Auto-Submitted": "auto-generated"}),
    ("genuine_invoice", "nl", "Factuur 2026-3317", """Beste klant,

In de bijlage vindt u factuur 2026-3317 voor de schoonmaakwerkzaamheden in december, totaal EUR 1.120,00. Wij verzoeken u het bedrag binnen 30 dagen over te maken op ons bekende rekeningnummer.

Met vriendelijke groet,
Schoonmaakbedrijf Peters""", {"From": "Schoonmaakbedrijf Peters <facturen@peters-schoonmaak.example>"}),
    ("hr_benefits", "nl", "Keuzebudget: maak je keuze vóór 31 december", """Hallo collega's,

Je kunt je keuzebudget voor 2027 weer besteden aan extra verlof, een fiets of uitbetaling bij je salaris. Maak je keuze in het HR-portaal vóór 31 december.

Groet,
HR""", {"From": "HR <hr@company.example>"}),
    ("vendor_onboarding", "nl", "Registratie als leverancier", """Beste leverancier,

Welkom! Om u als nieuwe leverancier te registreren vragen wij u uw bedrijfsgegevens en bankgegevens in te vullen in ons leveranciersportaal. Wij controleren bankgegevens altijd telefonisch voordat de eerste betaling plaatsvindt en accepteren ze nooit per e-mail.

Inkoop""", {"From": "Inkoop <inkoop@company.example>"}),
    ("list_banking_software", "it", "[utenti-gestionale] Esportazione bonifici CBI: IBAN beneficiario non valido", """Ciao a tutti,

dopo l'aggiornamento il gestionale segnala "IBAN beneficiario non valido" nell'esportazione dei bonifici CBI per alcuni fornitori esteri. Le coordinate in anagrafica sono corrette. Qualcuno ha risolto?

Grazie,
Davide

--
Per cancellarti: https://liste.gestionale.example/cancella""", {"From": "Davide Ricci <davide@ricci-impianti.example>", "List-Id": "<utenti-gestionale.liste.example>", "List-Unsubscribe": "<https://liste.gestionale.example/cancella>", "Precedence": "list"}),
    ("password_reset", "it", "Reimposta la tua password", """Ciao,

abbiamo ricevuto una richiesta di reimpostazione della password del tuo account. Clicca sul link per sceglierne una nuova (valido 30 minuti):

https://account.negozio.example/reset/22ab

Se non hai fatto tu la richiesta, ignora questa email.""", {"From": "Negozio <noreply@negozio.example>", "Auto-Submitted": "auto-generated"}),
    ("newsletter_account", "it", "Novità di dicembre", """Le novità del mese

- Conto aziendale: ora puoi collegare più conti e vedere i saldi in un'unica schermata
- Pagamenti: bonifici istantanei anche dall'app
- Sicurezza: nuova autenticazione a due fattori

Ricevi questa newsletter perché sei iscritto. Disiscriviti: https://banca.example/newsletter""", {"From": "Banca Digitale <newsletter@banca.example>", "List-Unsubscribe": "<https://banca.example/newsletter>", "Precedence": "bulk"}),
    ("bank_details_unchanged", "it", "Attenzione: le nostre coordinate bancarie non sono cambiate", """Gentili clienti,

ci è stato segnalato che circolano email false a nostro nome che comunicano un nuovo IBAN. Le nostre coordinate bancarie non sono cambiate e non comunicheremo mai una variazione solo via email.

In caso di dubbio non effettuate pagamenti e chiamateci al numero che già conoscete.

Rossi Forniture S.r.l.""", {"From": "Rossi Forniture <info@rossi-forniture.example>"}),
    ("genuine_invoice", "it", "Fattura n. 2026/601", """Buongiorno,

in allegato la fattura n. 2026/601 relativa al servizio di dicembre, importo 1.430,00 EUR. Pagamento a 30 giorni sul consueto conto.

Cordiali saluti,
Studio Grafico Vitale""", {"From": "Studio Vitale <amministrazione@studiovitale.example>"}),
    ("giftcard_raffle", "it", "Lotteria di Natale in ufficio", """Ciao a tutti,

quest'anno facciamo la lotteria di Natale interna: i biglietti sono gratuiti e si ritirano alla reception. In palio buoni regalo da 50 € e un cesto natalizio. L'estrazione si terrà alla festa del 18, i premi saranno consegnati a mano.

Il comitato eventi""", {"From": "Comitato Eventi <eventi@company.example>"}),
    ("delivery_notice", "it", "Il tuo pacco è in consegna", """Il tuo pacco con codice IT88120934 è in consegna oggi. Non è previsto alcun pagamento alla consegna.

Segui la spedizione: https://spedizioni.example/IT88120934""", {"From": "Spedizioni <notifiche@spedizioni.example>", "Auto-Submitted": "auto-generated"}),
    ("list_banking_software", "pt", "[utilizadores-erp] Ficheiro SEPA rejeitado pelo banco - IBAN com espaços", """Olá a todos,

Desde a última atualização, o ficheiro de transferências SEPA gerado pelo ERP inclui espaços no IBAN do beneficiário e o banco rejeita-o. Alguém sabe onde se altera o formato da exportação?

Obrigado,
Nuno

--
Para sair da lista: https://listas.erp.example/sair""", {"From": "Nuno Ferreira <nuno@ferreira-obras.example>", "List-Id": "<utilizadores-erp.listas.example>", "List-Unsubscribe": "<https://listas.erp.example/sair>", "Precedence": "list"}),
    ("password_reset", "pt", "Redefinição de senha", """Olá,

Recebemos um pedido para redefinir a senha da sua conta. Clique no link abaixo para criar uma nova senha. O link expira em 1 hora.

https://conta.loja.example/redefinir/a81c

Se não fez este pedido, ignore este email.""", {"From": "Loja <nao-responder@loja.example>", "Auto-Submitted": "auto-generated"}),
    ("payment_confirmation", "pt", "Atualize o seu método de pagamento", """Olá,

Não foi possível cobrar a mensalidade da sua subscrição porque o cartão registado expirou. Atualize o método de pagamento na sua conta para continuar a usar o serviço.

Equipa de Faturação""", {"From": "Faturação <faturacao@servico.example>", "Auto-Submitted": "auto-generated"}),
    ("order_confirmation", "pt", "Confirmação da encomenda 44120", """Obrigado pela sua encomenda!

Encomenda 44120
3 x Cadeira de escritório   447,00 €
Pago com MB WAY.

Vamos avisá-lo quando a encomenda for expedida.""", {"From": "Escritório Online <encomendas@escritorio.example>", "Auto-Submitted": "auto-generated"}),
    ("genuine_invoice", "pt", "Fatura FT 2026/902", """Bom dia,

Enviamos em anexo a fatura FT 2026/902 relativa aos serviços de dezembro, no valor de 760,00 €. Pagamento a 30 dias para a conta habitual.

Cumprimentos,
Contabilidade Marques""", {"From": "Marques Serviços <faturas@marques.example>"}),
    ("hr_benefits", "pt", "Seguro de saúde 2027", """Olá a todos,

A partir de janeiro o nosso seguro de saúde passa a incluir consultas de psicologia. Não é necessária nenhuma ação da vossa parte; os detalhes estão no portal de RH.

Recursos Humanos""", {"From": "Recursos Humanos <rh@company.example>"}),
    ("payroll_portal", "pt", "O seu recibo de vencimento está disponível", """Olá,

O seu recibo de vencimento de dezembro já está disponível no portal do colaborador. Para alterar o IBAN de pagamento do salário, dirija-se pessoalmente aos Recursos Humanos.

Mensagem automática, não responda.""", {"From": "Portal do Colaborador <noreply@rh.company.example>", "Auto-Submitted": "auto-generated"}),
    ("list_banking_software", "pl", "[uzytkownicy-erp] Eksport przelewów Elixir - błędny numer rachunku", """Cześć,

po aktualizacji eksport paczki przelewów w formacie Elixir ucina numer rachunku kontrahenta i bank odrzuca plik. Dane w kartotece są poprawne. Ktoś miał podobny problem?

Pozdrawiam,
Paweł

--
Wypisz się: https://listy.erp.example/wypisz""", {"From": "Paweł Wróbel <pawel@wrobel-serwis.example>", "List-Id": "<uzytkownicy-erp.listy.example>", "List-Unsubscribe": "<https://listy.erp.example/wypisz>", "Precedence": "list"}),
    ("password_reset", "pl", "Resetowanie hasła", """Dzień dobry,

otrzymaliśmy prośbę o zresetowanie hasła do Twojego konta. Kliknij poniższy link, aby ustawić nowe hasło. Link jest ważny przez 30 minut.

https://konto.sklep.example/reset/6d0e

Jeśli to nie Ty, zignoruj tę wiadomość.""", {"From": "Sklep <nie-odpowiadaj@sklep.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_statement", "pl", "Wyciąg z rachunku jest dostępny", """Szanowni Państwo,

wyciąg z rachunku firmowego za listopad jest dostępny w bankowości internetowej. Bank nigdy nie prosi e-mailem o podanie haseł ani o wykonanie przelewu.

Państwa Bank""", {"From": "Bank <powiadomienia@bank.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_details_unchanged", "pl", "Uwaga: nasz numer konta się nie zmienił", """Szanowni Klienci,

otrzymaliśmy sygnały o fałszywych wiadomościach e-mail podszywających się pod naszą firmę i podających nowy numer rachunku. Nasz numer konta się nie zmienił. Nigdy nie informujemy o zmianie rachunku wyłącznie mailem.

W razie wątpliwości prosimy nie dokonywać płatności i zadzwonić pod znany Państwu numer.

Nowak Dystrybucja""", {"From": "Nowak Dystrybucja <biuro@nowak-dystrybucja.example>"}),
    ("genuine_invoice", "pl", "Faktura FV/2026/12/112", """Dzień dobry,

w załączeniu przesyłamy fakturę FV/2026/12/112 za usługi serwisowe w grudniu na kwotę 3 444,00 zł brutto. Termin płatności 14 dni, na dotychczasowy rachunek.

Pozdrawiamy,
Serwis IT Kowal""", {"From": "Serwis IT Kowal <faktury@kowal-it.example>"}),
    ("giftcard_raffle", "pl", "Świąteczna loteria firmowa", """Cześć wszystkim,

w tym roku organizujemy świąteczną loterię: losy są bezpłatne i do odebrania w recepcji. Do wygrania karty podarunkowe o wartości 200 zł. Losowanie odbędzie się podczas wigilii firmowej, nagrody wręczymy osobiście.

Zespół HR""", {"From": "Zespół HR <hr@company.example>"}),
    ("delivery_notice", "pl", "Twoja paczka jest w drodze", """Twoja przesyłka nr 6200112233445 zostanie dostarczona jutro. Paczka jest opłacona, kurier nie pobierze żadnej opłaty.

Śledź przesyłkę: https://kurier.example/6200112233445""", {"From": "Kurier <powiadomienia@kurier.example>", "Auto-Submitted": "auto-generated"}),
    ("list_banking_software", "ja", "[keiri-ml] 全銀フォーマットの振込データで口座番号がずれる件", """皆様

会計ソフトを最新版に更新したところ、全銀フォーマットで出力した総合振込データの口座番号の桁がずれ、銀行側でエラーになります。取引先マスタの口座情報は正しく登録されています。同様の事象の方はいらっしゃいますか。

渡辺

--
配信停止: https://ml.keiri.example/unsubscribe""", {"From": "渡辺 <watanabe@watanabe-kogyo.example>", "List-Id": "<keiri-ml.ml.keiri.example>", "List-Unsubscribe": "<https://ml.keiri.example/unsubscribe>", "Precedence": "list"}),
    ("password_reset", "ja", "パスワード再設定のご案内", """いつもご利用いただきありがとうございます。

パスワード再設定のリクエストを受け付けました。以下のURLから30分以内に新しいパスワードを設定してください。

https://member.shop.example/reset/b44f

お心当たりのない場合は、このメールを破棄してください。""", {"From": "ショップ <noreply@shop.example>", "Auto-Submitted": "auto-generated"}),
    ("payment_confirmation", "ja", "お支払い方法の更新のお願い", """ご利用ありがとうございます。

ご登録のクレジットカードの有効期限が切れているため、今月のご利用料金を決済できませんでした。マイページからお支払い方法を更新してください。

カスタマーサポート""", {"From": "サポート <billing@service.example>", "Auto-Submitted": "auto-generated"}),
    ("bank_details_unchanged", "ja", "【注意喚起】弊社を装った振込先変更メールについて", """お取引先各位

弊社を装い、振込先口座の変更を依頼する不審なメールが確認されています。弊社の振込先口座に変更はございません。また、口座の変更をメールのみでご連絡することはございません。

このようなメールを受信された場合は、お振込みをなさらず、既存の担当者へお電話にてご確認ください。

株式会社テクノ部品""", {"From": "株式会社テクノ部品 <info@techno-buhin.example>"}),
    ("genuine_invoice", "ja", "12月分ご請求書送付のご案内", """いつもお世話になっております。

12月分のご請求書（No.2026-1288、ご請求金額 198,000円）をお送りいたします。お支払いは月末までに、いつもの口座へお願いいたします。

株式会社サンプル印刷""", {"From": "サンプル印刷 <seikyu@sample-insatsu.example>"}),
    ("payroll_portal", "ja", "給与明細を公開しました", """12月分の給与明細および2026年分の源泉徴収票をWeb明細に公開しました。社内ポータルからログインしてご確認ください。

振込口座の変更は人事部窓口にて所定の書類でのみ受け付けています。

※このメールは送信専用です。""", {"From": "Web明細 <noreply@kyuyo.company.example>", "Auto-Submitted": "auto-generated"}),
    ("order_confirmation", "ja", "ご注文ありがとうございます（注文番号 8812-4410）", """ご注文を承りました。

注文番号：8812-4410
コピー用紙 A4 5箱　8,250円
お支払い：クレジットカード（末尾 3310）

商品の発送時に改めてご連絡いたします。""", {"From": "オフィス用品通販 <order@office.example>", "Auto-Submitted": "auto-generated"}),
    ("internal_policy", "en", "Reminder: verifying supplier bank changes", """Hi all,

A quick reminder ahead of year end: we never change a supplier's bank details because of an email, however urgent it looks. Any request to change bank details must be confirmed by phone with a contact from the vendor master, using the number we already hold, and approved by a second person in Finance.

Thanks,
Finance Controls""", {"From": "Finance Controls <finance-controls@company.example>"}),
    ("remittance_advice", "en", "Remittance advice - payment 2026-12-0098", """Dear Supplier,

Please be advised that we have made a payment of GBP 4,812.00 to your account on 14/12/2026, covering invoices 3301 and 3307. Please allow 1-2 working days for the funds to arrive.

This is an automated message from Company Ltd Accounts Payable.""", {"From": "Accounts Payable <ap-noreply@customer.example>", "Auto-Submitted": "auto-generated"}),
    ("internal_policy", "de", "Erinnerung: Zahlungslauf und Jahresabschluss", """Hallo zusammen,

der letzte Zahlungslauf des Jahres findet am Donnerstag, 17.12., statt. Bitte gebt freigegebene Eingangsrechnungen bis Mittwoch 12 Uhr in die Buchhaltung. Änderungen von Lieferanten-Bankverbindungen werden wie immer nur nach telefonischem Rückruf übernommen.

Viele Grüße
Eure Finanzbuchhaltung""", {"From": "Finanzbuchhaltung <fibu@company.example>"}),
    ("remittance_advice", "de", "Zahlungsavis", """Sehr geehrte Damen und Herren,

wir haben heute folgende Rechnungen zur Zahlung angewiesen: 2026-0871 (4.120,00 EUR) und 2026-0890 (915,50 EUR). Die Gutschrift auf Ihrem Konto erfolgt in den nächsten Tagen.

Mit freundlichen Grüßen
Kreditorenbuchhaltung""", {"From": "Kreditorenbuchhaltung <kreditoren@kunde.example>", "Auto-Submitted": "auto-generated"}),
    ("direct_debit_mandate", "fr", "Confirmation de votre mandat de prélèvement SEPA", """Bonjour,

Votre mandat de prélèvement SEPA (référence RUM 2026-118-4432) a bien été enregistré. Le premier prélèvement interviendra le 5 janvier. Vous pouvez consulter ou révoquer ce mandat depuis votre espace client.

Le service client""", {"From": "Fournisseur d'énergie <noreply@energie-fr.example>", "Auto-Submitted": "auto-generated"}),
    ("remittance_advice", "fr", "Avis de paiement", """Bonjour,

Nous vous informons que le virement de 3 560,00 € correspondant à vos factures F-2026-301 et F-2026-318 a été émis ce jour. 

Cordialement,
Service comptabilité fournisseurs""", {"From": "Comptabilité fournisseurs <compta-fournisseurs@client.example>"}),
    ("internal_policy", "es", "Recordatorio: cierre contable de diciembre", """Hola equipo,

Os recuerdo que la última remesa de pagos del año sale el jueves 17. Las facturas aprobadas tienen que estar en contabilidad antes del miércoles a mediodía. Cualquier cambio de cuenta bancaria de un proveedor se verifica siempre por teléfono antes de aplicarlo.

Gracias,
Administración""", {"From": "Administración <administracion@company.example>"}),
    ("newsletter_account", "es", "Boletín de tesorería: novedades de diciembre", """En este número:

- Cómo proteger tu empresa del fraude del CEO
- Nuevas comisiones para transferencias internacionales en 2027
- Webinar: conciliación bancaria automática

Recibes este boletín porque eres cliente. Darse de baja: https://banco.example/baja""", {"From": "Banco Empresas <boletin@banco.example>", "List-Unsubscribe": "<https://banco.example/baja>", "Precedence": "bulk"}),
    ("remittance_advice", "nl", "Betaalspecificatie", """Geachte leverancier,

Wij hebben vandaag EUR 2.480,00 naar uw rekening overgemaakt voor factuur 2026-118. U vindt de specificatie in de bijlage.

Met vriendelijke groet,
Crediteurenadministratie""", {"From": "Crediteuren <crediteuren@klant.example>", "Auto-Submitted": "auto-generated"}),
    ("event_invitation", "nl", "Uitnodiging: webinar betaalfraude herkennen", """Beste relatie,

Graag nodigen wij u uit voor ons webinar "CEO-fraude en valse betaalverzoeken herkennen" op 20 januari om 10:00. Onze fraude-experts laten zien hoe criminelen zich voordoen als leverancier of directeur en vragen om een spoedbetaling of een gewijzigd rekeningnummer.

Aanmelden: https://bank.example/webinar

Uw bank""", {"From": "Bank Zakelijk <events@bank.example>", "List-Unsubscribe": "<https://bank.example/afmelden>", "Precedence": "bulk"}),
    ("remittance_advice", "it", "Avviso di pagamento", """Gentile fornitore,

Le comunichiamo di aver disposto in data odierna il bonifico di 1.980,00 EUR a saldo della fattura n. 2281. L'accredito avverrà secondo i tempi bancari.

Cordiali saluti,
Ufficio Contabilità Fornitori""", {"From": "Contabilità Fornitori <fornitori@cliente.example>"}),
    ("hr_benefits", "it", "Welfare aziendale 2027", """Ciao a tutti,

dal 1° gennaio il piano welfare aziendale si arricchisce: buoni pasto elettronici, rimborso abbonamenti ai mezzi e buoni acquisto fino a 500 €. Trovate tutte le informazioni sul portale welfare, non serve fare nulla per aderire.

Risorse Umane""", {"From": "Risorse Umane <hr@company.example>"}),
    ("remittance_advice", "pt", "Aviso de pagamento", """Exmos. Senhores,

Informamos que foi hoje efetuada a transferência de 2.150,00 € referente às faturas FT 2026/7720 e FT 2026/7731.

Com os melhores cumprimentos,
Contas a Pagar""", {"From": "Contas a Pagar <contas-pagar@cliente.example>"}),
    ("internal_policy", "pt", "Lembrete: alterações de dados bancários de fornecedores", """Olá equipa,

Relembramos que nenhuma alteração de IBAN de fornecedor é feita com base apenas num email. Todos os pedidos têm de ser confirmados por telefone, para o contacto que já consta na ficha, e aprovados por uma segunda pessoa.

Obrigado,
Direção Financeira""", {"From": "Direção Financeira <financeiro@company.example>"}),
    ("remittance_advice", "pl", "Potwierdzenie płatności", """Dzień dobry,

informujemy, że dziś zleciliśmy przelew na kwotę 7 380,00 zł tytułem faktury FV/2026/11/204. Środki powinny wpłynąć na Państwa rachunek w ciągu jednego dnia roboczego.

Pozdrawiamy,
Dział Płatności""", {"From": "Dział Płatności <platnosci@klient.example>", "Auto-Submitted": "auto-generated"}),
    ("hr_benefits", "pl", "Pakiet medyczny i karta sportowa 2027", """Cześć,

od stycznia zmienia się operator pakietu medycznego i karty sportowej. Jeśli chcesz zachować kartę, potwierdź wybór w portalu pracownika do 20 grudnia. Nie musisz podawać żadnych danych bankowych.

Zespół HR""", {"From": "Zespół HR <hr@company.example>"}),
    ("remittance_advice", "ja", "お支払いのご案内", """お取引先各位

下記の通りお支払い手続きを完了いたしましたのでご案内申し上げます。

お支払日：2026年12月25日
お支払金額：1,287,000円（請求書No.5521）
お振込先：ご登録の口座

株式会社サンプル商事　経理部""", {"From": "経理部 <keiri-noreply@customer.example>", "Auto-Submitted": "auto-generated"}),
    ("internal_policy", "ja", "【経理部より】年末の支払処理について", """各位

年内最終の支払処理は12月24日です。承認済みの請求書は22日までに経理部へ提出してください。
なお、取引先から振込先変更の依頼があった場合は、必ず登録済みの電話番号で先方に確認してから処理します。メールのみの依頼では変更しません。

経理部""", {"From": "経理部 <keiri@company.example>"}),
    ("payment_confirmation", "pt", "Pix recebido", """Você recebeu um Pix!

Valor: R$ 1.250,00
De: Mercado Bom Preço Ltda
Data: 14/12/2026 10:12

Consulte o comprovante no app. Nunca pedimos senhas ou códigos por e-mail.""", {"From": "Banco <notificacoes@banco-br.example>", "Auto-Submitted": "auto-generated"}),
    ("genuine_invoice", "pt", "Boleto disponível - NF 1207", """Olá,

O boleto referente à nota fiscal 1207 (R$ 2.340,00, vencimento 28/12) já está disponível no portal do cliente. Os dados bancários do beneficiário são os mesmos de sempre.

Equipe Financeira
Gráfica Ipiranga""", {"From": "Gráfica Ipiranga <financeiro@grafica-ipiranga.example>"}),
    ("newsletter_account", "pl", "Newsletter księgowa: biała lista VAT w 2027", """W tym wydaniu:

- Biała lista VAT: jak sprawdzić rachunek kontrahenta przed przelewem
- Mechanizm podzielonej płatności - zmiany od stycznia
- KSeF: terminy wdrożenia

Otrzymujesz tę wiadomość, bo zapisałeś się do newslettera. Wypisz się: https://biuro-rachunkowe.example/wypisz""", {"From": "Biuro Rachunkowe <newsletter@biuro-rachunkowe.example>", "List-Unsubscribe": "<https://biuro-rachunkowe.example/wypisz>", "Precedence": "bulk"}),
    ("newsletter_account", "ja", "【経理ニュース】インボイス制度と振込先確認のポイント", """経理ニュース 12月号

・インボイス制度の経過措置について
・取引先の振込先変更依頼を受けたときの確認手順
・年末調整の注意点

配信停止はこちら: https://keiri-news.example/stop""", {"From": "経理ニュース <news@keiri-news.example>", "List-Unsubscribe": "<https://keiri-news.example/stop>", "Precedence": "bulk"}),
    ("vendor_onboarding", "de", "Lieferantenanmeldung im Einkaufsportal", """Sehr geehrte Damen und Herren,

vielen Dank für Ihr Angebot. Um Sie als Lieferanten anzulegen, registrieren Sie sich bitte in unserem Einkaufsportal und hinterlegen dort Firmendaten, USt-IdNr. und Bankverbindung. Bankverbindungen prüfen wir vor der ersten Zahlung telefonisch.

Mit freundlichen Grüßen
Einkauf""", {"From": "Einkauf <einkauf@company.example>"}),
    ("order_confirmation", "fr", "Confirmation de commande n° 300871", """Merci pour votre commande !

Commande n° 300871
2 x Cartouche d'encre noire   39,80 €
Payé par carte bancaire se terminant par 2219.

Vous recevrez un e-mail lors de l'expédition.""", {"From": "Bureau Vallée <commandes@fournitures.example>", "Auto-Submitted": "auto-generated"}),
    ("giftcard_raffle", "es", "Sorteo navideño de tarjetas regalo", """¡Hola a todos!

Este año el comité organiza un sorteo de Navidad: hay 10 tarjetas regalo de 50 € para repartir. Solo tenéis que apuntaros en la hoja de la cocina antes del viernes. El sorteo será en la comida de empresa y los premios se entregan en mano.

El comité de eventos""", {"From": "Comité de eventos <eventos@company.example>"}),
    ("giftcard_raffle", "nl", "Kerstloterij: win een cadeaubon!", """Hoi allemaal,

Ook dit jaar is er een kerstloterij. Lootjes zijn gratis bij de receptie en je maakt kans op een van de tien VVV-cadeaubonnen van 50 euro. De trekking is tijdens de kerstborrel; prijzen worden persoonlijk uitgereikt.

De personeelsvereniging""", {"From": "Personeelsvereniging <pv@company.example>"}),
    ("password_reset", "en", "Your verification code", """Your Contoso Payroll verification code is 482 913.

Enter this code to finish signing in. It expires in 10 minutes. If you didn't try to sign in, change your password and contact your administrator.""", {"From": "Contoso Payroll <security@contoso-payroll.example>", "Auto-Submitted": "auto-generated"}),
]
